#pragma once
// The feed reader: fetches RSS 2.0, RSS 1.0 and Atom documents over HTTP and keeps them up to date.
//
// Executor: fetch and refresh are coroutines on the loop of the fetcher they are given (see
// feed/http_get.hpp); the reader keeps no state apart from the Feed records it hands out, and
// parse is a pure function that any thread may call.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "http/fetch.hpp"

namespace feed {

// Refresh times are only compared, never shown: the loop's steady clock keeps them right when
// the system's clock is set back or forward. The reader takes the time from a base::Clock, so
// tests pass a fake one.
using Time = base::Clock::TimePoint;

enum class Format { rss2, rss1, atom };

// One item (RSS) or entry (Atom); every field is the document's text, trimmed.
struct Item {
  std::string id;  // RSS guid, else its link; Atom id
  std::string title;
  std::string description;  // RSS description; Atom summary, else content
  std::string link;
  std::string published;  // RSS pubDate (else dc:date); Atom published
  std::string updated;    // Atom updated
};

struct Feed {
  Format format = Format::rss2;
  std::string title;
  std::string description;
  std::string link;
  std::string address;                  // where refresh fetches from: the address first fetched
  std::vector<Item> items;              // document order; later refreshes append
  std::unordered_set<std::string> ids;  // the identifiers of `items`
  Time earliest_refresh{};              // refresh fails before this moment
};

// The refresh interval when a document names none.
inline constexpr std::chrono::minutes default_refresh_interval{10};

// Builds a feed from a response body as it came off the wire; `now` is the time of parsing.
// The returned feed has no address.
base::Result<Feed> parse(std::string_view body, Time now);

// GETs `address` through `http` and parses whatever body comes back, whatever the status. A body
// over the fetcher's bound (kMaxBody, see feed/http_get.hpp) fails the fetch unparsed.
boost::asio::awaitable<base::Result<Feed>> fetch(http::Fetcher& http, std::string address,
                                                 base::Clock& clock = base::real_clock());

// Fetches the feed's address again, takes over its title, description and refresh time and
// appends the items not seen before. Fails without fetching before `earliest_refresh`; on any
// failure the feed is unchanged. `feed` and `http` must outlive the awaited call.
boost::asio::awaitable<base::Result<>> refresh(http::Fetcher& http, Feed& feed,
                                               base::Clock& clock = base::real_clock());

}  // namespace feed
