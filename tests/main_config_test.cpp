// The configuration file: its JSON, its replacement, and the reports when it cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/loop.hpp"
#include "base_capture.hpp"
#include "config.hpp"
#include "loop_thread.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The dump's write, awaited on a loop as the worker awaits it.
base::Result<> write() {
  static fixtures::LoopThread& loop = *new fixtures::LoopThread;
  return base::block_on(loop.executor(), tovrin::Config.Write());
}

TEST(Encode, OneCompactObjectAndANewline) {
  EXPECT_EQ(tovrin::encode(tovrin::Configuration{}), "{\"LastChange\":\"\"}\n");
  EXPECT_EQ(tovrin::encode(tovrin::Configuration{"a<b"}), "{\"LastChange\":\"a\\u003cb\"}\n");
}

// Each test runs in a fresh temporary working directory.
class WriteConfig : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    dir_.enter();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fixtures::TempDir dir_{"tovrin-config"};
};

TEST_F(WriteConfig, WritesTheEmptyRecord) {
  fs::create_directory("cfg");
  const mode_t old_mask = ::umask(022);
  FdCapture out(1);
  base::Result<> result = write();
  EXPECT_EQ(out.finish(), "");
  ::umask(old_mask);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(read(dir_ / "cfg/tovrin.cfg"), "{\"LastChange\":\"\"}\n");
  EXPECT_EQ(fs::file_size(dir_ / "cfg/tovrin.cfg"), 18u);
  EXPECT_EQ(fs::status(dir_ / "cfg/tovrin.cfg").permissions(), fs::perms(0644));
}

TEST_F(WriteConfig, ReplacesLongerContent) {
  fs::create_directory("cfg");
  std::ofstream("cfg/tovrin.cfg") << std::string(4096, 'x');
  EXPECT_TRUE(write().has_value());
  EXPECT_EQ(read(dir_ / "cfg/tovrin.cfg"), "{\"LastChange\":\"\"}\n");
}

TEST_F(WriteConfig, FollowsTheWorkingDirectory) {
  fs::create_directories("one/cfg");
  fs::create_directories("two/cfg");
  fs::current_path(dir_ / "two");
  EXPECT_TRUE(write().has_value());
  EXPECT_TRUE(fs::exists(dir_ / "two/cfg/tovrin.cfg"));
  EXPECT_FALSE(fs::exists(dir_ / "one/cfg/tovrin.cfg"));
}

TEST_F(WriteConfig, MissingDirectoryGivesFourLines) {
  FdCapture out(1);
  base::Result<> result = write();
  EXPECT_EQ(out.finish(),
            "Error opening config, see: config\n"
            "open ./cfg/tovrin.cfg: no such file or directory\n"
            "Error writing config, see: config\n"
            "invalid argument\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "invalid argument");
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "nothing may be created";
}

TEST_F(WriteConfig, FailedWriteIsReported) {
  fs::create_directory("cfg");
  fs::create_symlink("/dev/full", "cfg/tovrin.cfg");
  FdCapture out(1);
  base::Result<> result = write();
  EXPECT_EQ(out.finish(), "Error writing config, see: config\nwrite ./cfg/tovrin.cfg: no space left on device\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "write ./cfg/tovrin.cfg: no space left on device");
}

TEST_F(WriteConfig, ANamedPipeWithoutAReaderFailsTheOpenAtOnce) {
  fs::create_directory("cfg");
  ASSERT_EQ(::mkfifo("cfg/tovrin.cfg", 0600), 0);
  FdCapture out(1);
  base::Result<> result = write();
  EXPECT_EQ(out.finish(),
            "Error opening config, see: config\n"
            "open ./cfg/tovrin.cfg: no such device or address\n"
            "Error writing config, see: config\n"
            "invalid argument\n");
  EXPECT_FALSE(result.has_value());
}

}  // namespace
