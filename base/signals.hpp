#pragma once
// Stop signals (SIGINT, SIGTERM) delivered into a mailbox instead of ending the process.

#include "base/chan.hpp"

namespace base {

// From this call on, SIGINT and SIGTERM no longer end the process: each is offered to `sc`
// without waiting, so it is kept while `sc` has room and dropped otherwise. Until the first call
// both keep their default action. Each further call adds a mailbox; every mailbox gets every
// signal, in the order they were added. `sc` must live until the process ends.
// Delivery runs on one detached thread, started by the first call and owned by nobody.
void notify_stop_signals(Chan<int>& sc);

}  // namespace base
