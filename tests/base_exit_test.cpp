#include "base/exit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// The death test's child runs this test again from the start in a new process: the path travels
// in the environment so that both agree on it.
std::string out_path() {
  const char* name = "TOVRIN_EXIT_TEST_OUT";
  if (const char* set = std::getenv(name)) return set;
  std::string path = (std::filesystem::temp_directory_path() / ("tovrin-exit-" + std::to_string(::getpid()))).string();
  ::setenv(name, path.c_str(), 1);
  return path;
}

// Would write into the output file if static destructors ran.
struct NoisyOnDestruction {
  ~NoisyOnDestruction() { std::fputs("destructor ran", stdout); }
};

TEST(ExitNow, FlushesBuffersAndSkipsDestructorsAndExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = out_path();
  EXPECT_EXIT(
      {
        // Standard output goes to a file, so stdio buffers it fully.
        std::fflush(stdout);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
        static NoisyOnDestruction noisy;
        std::atexit([] { std::fputs("exit handler ran", stdout); });
        std::printf("from stdio ");
        std::cout << "from iostream";
        std::cerr << "to cerr";
        base::exit_now(3);
      },
      ::testing::ExitedWithCode(3), "to cerr");
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  std::filesystem::remove(path);
  EXPECT_EQ(written.str(), "from stdio from iostream");
}

}  // namespace
