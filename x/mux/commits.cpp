#include "x/mux/commits.hpp"
namespace mux {
void Listener() {}
}  // namespace mux
