#pragma once
// The fortune command's reply, shared by its text form (t!fortune quaz) and its slash form
// (/fortune file:quaz): which file a word picks, and the program's output in a code block.
//
// Executor: FortuneReply runs on the loop it is given (the session's), waiting for the program
// suspended (base::run_program_async); the rest are pure.

#include <array>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace mux {

// Tested in this order; each keyword names its own file.
inline constexpr std::array<std::string_view, 6> kBonusFiles = {"quaz", "troll", "vdk", "bullshit", "moxle", "zib"};

// The file under the mirror that `words` pick: the first keyword of the table found anywhere in
// them, else the main file.
std::string_view FortuneFile(std::string_view words);

// fortune(1) on the file `words` pick, its output in a code block; a failure is reported on
// standard output ("Error calling fortune(1), see: x/mux/fortunes" and the error) and whatever
// the program printed is the reply all the same. `words` must stay valid until it ends.
boost::asio::awaitable<std::string> FortuneReply(boost::asio::any_io_executor loop, std::string_view words);

}  // namespace mux
