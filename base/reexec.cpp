#include "base/reexec.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace base {

namespace {

constexpr unsigned kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

std::string reason() { return std::strerror(errno); }

// The running image's file: /proc/self/exe's target, without the " (deleted)" that the kernel
// adds once the file was replaced (an upgrade renames the new file over it).
std::string program_path() {
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

Result<int> sealed_memfd(std::string_view payload) {
  int fd = ::memfd_create("tovrin-handover", MFD_ALLOW_SEALING);  // inherited: no MFD_CLOEXEC
  if (fd < 0) return fail("memfd_create: " + reason());
  std::size_t written = 0;
  while (written < payload.size()) {
    ssize_t n = ::write(fd, payload.data() + written, payload.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string text = "writing the hand-over: " + reason();
      ::close(fd);
      return fail(text);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
    std::string text = "sealing the hand-over: " + reason();
    ::close(fd);
    return fail(text);
  }
  return fd;
}

}  // namespace

Error exec_self(char* const* argv, std::string_view payload, std::initializer_list<int> held_signals) {
  Result<int> fd = sealed_memfd(payload);
  if (!fd) return fd.error();

  const std::string variable = std::string(kHandoverVariable) + "=" + std::to_string(*fd);
  const std::string prefix = std::string(kHandoverVariable) + "=";
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);

  sigset_t held, before;
  sigemptyset(&held);
  for (int number : held_signals) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  // Sockets, pipes and the loop's descriptors go with this image; only the standard streams and
  // the hand-over pass on.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  (void)::fcntl(*fd, F_SETFD, 0);

  const std::string path = program_path();
  Error failed{"exec " + path + ": no program file"};
  if (!path.empty()) {
    ::execve(path.c_str(), argv, environment.data());
    failed.text = "exec " + path + ": " + reason();
  }
  ::execve("/proc/self/exe", argv, environment.data());
  failed.text += "; exec /proc/self/exe: " + reason();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(*fd);
  return failed;
}

std::optional<Result<std::string>> take_inherited_payload(std::size_t limit) {
  const char* named = std::getenv(kHandoverVariable);
  if (named == nullptr) return std::nullopt;
  const std::string text = named;
  ::unsetenv(kHandoverVariable);  // not for a fortune, nor for the next reload
  int fd = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc{} || end != text.data() + text.size() || fd < 3)
    return fail("bad " + std::string(kHandoverVariable) + " " + text);
  // Only a memfd sealed against writes is read: anything else (a pipe, a terminal) could block
  // or change under the reader.
  int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & kSeals) != kSeals) {
    return fail("descriptor " + text + " is no sealed memfd");
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0) {
    std::string failed = "reading the hand-over: " + reason();
    ::close(fd);
    return fail(failed);
  }
  if (static_cast<std::size_t>(status.st_size) > limit) {
    ::close(fd);
    return fail("hand-over of " + std::to_string(status.st_size) + " bytes is too large");
  }
  std::string payload(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < payload.size()) {
    ssize_t n = ::pread(fd, payload.data() + done, payload.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string failed = "reading the hand-over: " + (n == 0 ? std::string("short") : reason());
      ::close(fd);
      return fail(failed);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return payload;
}

}  // namespace base
