// The configuration file: its JSON, its replacement, and the reports when it cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base_capture.hpp"
#include "config.hpp"

namespace {

namespace fs = std::filesystem;

TEST(JsonQuote, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f ~", "\"\x7f ~\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x87 \xef\xbf\xbd", "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x87 \xef\xbf\xbd\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(tovrin::json_quote(text), json);
  }
}

TEST(Encode, OneCompactObjectAndANewline) {
  EXPECT_EQ(tovrin::encode(tovrin::Configuration{}), "{\"LastChange\":\"\"}\n");
  EXPECT_EQ(tovrin::encode(tovrin::Configuration{"a<b"}), "{\"LastChange\":\"a\\u003cb\"}\n");
}

// Each test runs in a fresh temporary working directory.
class WriteConfig : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovrin-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  fs::path saved_;
};

TEST_F(WriteConfig, WritesTheEmptyRecord) {
  fs::create_directory("cfg");
  const mode_t old_mask = ::umask(022);
  FdCapture out(1);
  base::Result<> result = tovrin::Config.Write();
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
  EXPECT_TRUE(tovrin::Config.Write().has_value());
  EXPECT_EQ(read(dir_ / "cfg/tovrin.cfg"), "{\"LastChange\":\"\"}\n");
}

TEST_F(WriteConfig, FollowsTheWorkingDirectory) {
  fs::create_directories("one/cfg");
  fs::create_directories("two/cfg");
  fs::current_path(dir_ / "two");
  EXPECT_TRUE(tovrin::Config.Write().has_value());
  EXPECT_TRUE(fs::exists(dir_ / "two/cfg/tovrin.cfg"));
  EXPECT_FALSE(fs::exists(dir_ / "one/cfg/tovrin.cfg"));
}

TEST_F(WriteConfig, MissingDirectoryGivesFourLines) {
  FdCapture out(1);
  base::Result<> result = tovrin::Config.Write();
  EXPECT_EQ(out.finish(),
            "Error opening config, see: config\n"
            "open ./cfg/tovrin.cfg: no such file or directory\n"
            "Error writing config, see: config\n"
            "invalid argument\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "invalid argument");
  EXPECT_TRUE(fs::is_empty(dir_)) << "nothing may be created";
}

TEST_F(WriteConfig, FailedWriteIsReported) {
  fs::create_directory("cfg");
  fs::create_symlink("/dev/full", "cfg/tovrin.cfg");
  FdCapture out(1);
  base::Result<> result = tovrin::Config.Write();
  EXPECT_EQ(out.finish(), "Error writing config, see: config\nwrite ./cfg/tovrin.cfg: no space left on device\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "write ./cfg/tovrin.cfg: no space left on device");
}

}  // namespace
