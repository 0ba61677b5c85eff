#pragma once
// Listener: the commits feed watcher, started once by start-up on a thread of its own.

namespace mux {

void Listener();

}  // namespace mux
