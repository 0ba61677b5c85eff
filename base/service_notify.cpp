#include "base/service_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace base {

namespace {

std::optional<unsigned long long> decimal(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned long long value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace

Result<> notify_service(std::string_view state) { return notify_service(state, std::getenv("NOTIFY_SOCKET")); }

Result<> notify_service(std::string_view state, const char* socket_name) {
  if (socket_name == nullptr || *socket_name == '\0') return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t length = std::strlen(socket_name);
  if (length >= sizeof address.sun_path) return fail("notify socket path too long");
  std::memcpy(address.sun_path, socket_name, length);
  // An abstract socket's name starts with a NUL and is exactly as long as given.
  if (socket_name[0] == '@') address.sun_path[0] = '\0';
  socklen_t address_size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (socket_name[0] == '@' ? 0 : 1));

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("notify socket: ") + std::strerror(errno));
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), address_size);
  int error = errno;
  ::close(fd);
  if (sent < 0) return fail(std::string("notify socket: ") + std::strerror(error));
  return {};
}

std::optional<std::chrono::microseconds> watchdog_interval() {
  return watchdog_interval(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
}

std::optional<std::chrono::microseconds> watchdog_interval(const char* usec, const char* pid, pid_t self) {
  std::optional<unsigned long long> period = decimal(usec);
  if (!period || *period == 0) return std::nullopt;
  if (pid != nullptr && *pid != '\0') {
    std::optional<unsigned long long> owner = decimal(pid);
    if (!owner || *owner != static_cast<unsigned long long>(self)) return std::nullopt;
  }
  return std::chrono::microseconds(std::max<unsigned long long>(*period / 2, 1));
}

}  // namespace base
