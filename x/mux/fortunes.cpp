#include "x/mux/fortunes.hpp"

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
constexpr std::string_view kMainFile = "../sys/games/lib/fortunes";

}  // namespace

std::string_view FortuneFile(std::string_view words) {
  for (std::string_view keyword : kBonusFiles) {
    if (words.find(keyword) != std::string_view::npos) return keyword;
  }
  return kMainFile;
}

boost::asio::awaitable<std::string> FortuneReply(boost::asio::any_io_executor loop, std::string_view words) {
  std::vector<std::string> args{std::string(kMirror) + std::string(FortuneFile(words))};
  base::RunOutput run = co_await base::run_program_async(std::move(loop), "fortune", std::move(args));
  if (run.error) {
    base::print(base::LogLine::kReport, base::see_report("Error calling fortune(1)", "x/mux/fortunes"));
    base::print(base::LogLine::kReport, run.error->text + "\n");
  }
  // Whatever the program printed is sent, after a failure too.
  co_return "```\n" + run.output + "```\n";
}

boost::asio::awaitable<void> Mux::Fortunes(discord::Session& ds, const discord::Message& dm, Context&) const {
  std::string reply = co_await FortuneReply(ds.executor(), dm.content);
  co_await ds.channel_message_send_discarding(dm.channel_id, std::move(reply));
}

}  // namespace mux
