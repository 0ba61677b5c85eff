#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/print.hpp"
#include "base/report.hpp"
#include "base/run.hpp"
#include "x/mux/mux.hpp"

namespace mux {

namespace {

constexpr std::string_view kMirror = "/usr/share/mirror/plan9front/lib/";
// Tested in this order; each keyword names its own file.
constexpr std::array<std::string_view, 6> kBonusFiles = {"quaz", "troll", "vdk", "bullshit", "moxle", "zib"};
constexpr std::string_view kMainFile = "../sys/games/lib/fortunes";

// The first keyword of the table found anywhere in the raw text, else the main file.
std::string_view fortune_file(std::string_view content) {
  for (std::string_view keyword : kBonusFiles) {
    if (content.find(keyword) != std::string_view::npos) return keyword;
  }
  return kMainFile;
}

}  // namespace

boost::asio::awaitable<void> Mux::Fortunes(discord::Session& ds, const discord::Message& dm, Context&) const {
  std::vector<std::string> args{std::string(kMirror) + std::string(fortune_file(dm.content))};
  base::RunOutput run = co_await base::run_program_async(ds.executor(), "fortune", std::move(args));
  if (run.error) {
    base::print(base::see_report("Error calling fortune(1)", "x/mux/fortunes"), base::Priority::kError);
    base::print(run.error->text + "\n", base::Priority::kError);
  }
  // Whatever the program printed is sent, after a failure too.
  std::string reply = "```\n" + run.output + "```\n";
  co_await ds.channel_message_send_discarding(dm.channel_id, std::move(reply));
}

}  // namespace mux
