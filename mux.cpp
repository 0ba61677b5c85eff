#include "mux.hpp"

#include <functional>

namespace tovrin {

void set_up_routes(discord::Session& session, mux::Mux& router) {
  session.add_handler(std::bind_front(&mux::Mux::OnMessageCreate, &router),
                      std::bind_front(&mux::Mux::Addressed, &router));
  router.Route("help", "Display this message.", std::bind_front(&mux::Mux::Help, &router));
  router.Route("fortune", "Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib).",
               std::bind_front(&mux::Mux::Fortunes, &router));
  router.Route("dump", "Dump config to file.", std::bind_front(&mux::Mux::Dump, &router));
  router.Route("about", "General information about the bot.", std::bind_front(&mux::Mux::About, &router));
}

}  // namespace tovrin
