#include "x/mux/mux.hpp"

#include "tovrin/version.hpp"

namespace mux {

namespace {

// Five lines; the lone tabs keep Discord from collapsing the empty lines.
constexpr std::string_view kAbout =
    "Hello, and thanks for stopping by!\n"
    "I'm tovrin, a bot named in honour of the moon rabbit (https://en.wikipedia.org/wiki/Moon_rabbit)\n"
    "\t\n"
    "My source code lives at " TOVRIN_URL
    " and I am written in C++ "
    "(https://isocpp.org/get-started).\n"
    "\t\n";

}  // namespace

std::string_view AboutText() { return kAbout; }

// Not a coroutine: it hands on the send, which waits holding the channel and a view of the text.
boost::asio::awaitable<void> Mux::About(discord::Session& ds, const discord::Message& dm, Context&) const {
  return ds.channel_message_send_discarding(dm.channel_id, discord::MessageText::constant(kAbout));
}

}  // namespace mux
