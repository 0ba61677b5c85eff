// Parsing speed of the feed reader: a generated RSS 2.0 commit log of 2,000 items, about 1 MB.
// Target: at least 50 MB/s (reported as bytes_per_second).
#include <benchmark/benchmark.h>

#include <string>

#include "feed/feed.hpp"

namespace {

std::string commit_log(int items, std::size_t target_size) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
      "<title>/hg/plan9front Changelog</title>\n<description>/hg/plan9front "
      "Changelog</description>\n"
      "<link>http://code.9front.org/hg/plan9front/</link>\n";
  // Pad each description so that the whole document comes to the target size.
  std::size_t per_item = target_size / items;
  for (int i = 0; i < items; ++i) {
    std::string rev = "http://code.9front.org/hg/plan9front/rev/" + std::to_string(100000 + i);
    std::string item = "<item>\n<title>[default] change " + std::to_string(i) +
                       ": fix &lt;ls&gt; in /sys/src</title>\n<guid isPermaLink=\"true\">" + rev + "</guid>\n<link>" +
                       rev +
                       "</link>\n<pubDate>Mon, 21 Dec 2026 08:00:00 +0000</pubDate>\n"
                       "<description><![CDATA[<table><tr><th>changeset</th><td>";
    std::string tail = "</td></tr></table>]]></description>\n</item>\n";
    while (item.size() + tail.size() < per_item) item += "caf\xc3\xa9 commit text ";
    body += item + tail;
  }
  return body + "</channel>\n</rss>\n";
}

void ParseCommitLog(benchmark::State& state) {
  const std::string body = commit_log(2000, 1 << 20);
  const feed::Time now{};
  for (auto _ : state) {
    auto parsed = feed::parse(body, now);
    if (!parsed || parsed->items.size() != 2000) {
      state.SkipWithError("the generated feed did not parse");
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(ParseCommitLog)->Unit(benchmark::kMillisecond);

}  // namespace
