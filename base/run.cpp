#include "base/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/as_values.hpp"

extern char** environ;

namespace base {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The first executable file called `name` in the PATH directories; an empty entry is the
// current directory. No PATH (or an empty one) finds nothing.
std::optional<std::string> look_up(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string_view rest = path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Owns the spawn attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  explicit SpawnSetup(int stdout_fd) {
    posix_spawn_file_actions_init(&actions);
    // The pipe first: should it sit on descriptor 0 or 2, the opens below must not close it early.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else passes to the program, whoever opened it without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with every signal unblocked and at its default action, whatever this
    // process blocks or ignores.
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signal_text(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status " + std::to_string(status);
}

// A started program: its id and the read end of its standard output's pipe.
struct Spawned {
  pid_t pid = 0;
  int read_end = -1;
};

// Finds and starts the program with its standard output on a new pipe. Either a started program
// or the error that kept it from starting.
std::variant<Spawned, Error> spawn(const std::string& name, const std::vector<std::string>& args) {
  std::string path = name;
  if (name.find('/') == std::string::npos) {
    std::optional<std::string> found = look_up(name);
    if (!found) return Error{"exec: \"" + name + "\": executable file not found in $PATH"};
    path = *found;
  }

  // Close-on-exec, so that programs started meanwhile by other threads never hold our ends
  // (a write end held elsewhere would keep our read from ever seeing the end).
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Error{"pipe: " + errno_text(errno)};
  const int read_end = pipe_fds[0], write_end = pipe_fds[1];

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned;
  {
    SpawnSetup setup(write_end);
    spawned = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  }
  ::close(write_end);
  if (spawned != 0) {
    ::close(read_end);
    return Error{"fork/exec " + path + ": " + errno_text(spawned)};
  }
  return Spawned{pid, read_end};
}

// Collects the status of a child known to have ended (or killed for want of a pidfd), so the
// wait returns at once.
std::optional<Error> reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{"wait: " + errno_text(errno)};
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<RunOutput> run_program_async(boost::asio::any_io_executor ex, std::string name,
                                                    std::vector<std::string> args) {
  namespace asio = boost::asio;
  RunOutput result;
  std::variant<Spawned, Error> started = spawn(name, args);
  if (Error* error = std::get_if<Error>(&started)) {
    result.error = std::move(*error);
    co_return result;
  }
  const Spawned child = std::get<Spawned>(started);
  asio::posix::stream_descriptor pipe(ex, child.read_end);

  // The child's end, seen as its pidfd turning readable, so that no thread waits in waitpid.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  if (pidfd < 0) {
    // Without one there is no way to wait here without blocking the loop: the program is ended
    // at once (a killed child is reaped without delay) rather than left as a zombie.
    const int err = errno;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    (void)reap(child.pid, status);
    result.error = Error{"pidfd_open: " + errno_text(err)};
    co_return result;
  }
  asio::posix::stream_descriptor ended(ex, pidfd);

  std::optional<Error> read_error;
  std::string buffer(65536, '\0');
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), base::kAsValues);
    result.output.append(buffer.data(), n);
    if (ec == asio::error::eof) break;
    if (ec) {
      read_error = Error{"read |0: " +
                         (ec.category() == asio::error::get_system_category() ? errno_text(ec.value()) : ec.message())};
      break;
    }
  }
  pipe.close();

  // Readable once the child has ended; errors here are the loop's own and taken as the end.
  (void)co_await ended.async_wait(asio::posix::stream_descriptor::wait_read, base::kAsValues);
  int status = 0;
  if (std::optional<Error> failed = reap(child.pid, status)) {
    result.error = std::move(failed);
    co_return result;
  }
  // How the program ended says more than a failed read, so it comes first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = Error{status_text(status)};
  } else {
    result.error = read_error;
  }
  co_return result;
}

}  // namespace base
