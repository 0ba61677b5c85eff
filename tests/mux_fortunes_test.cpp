// The fortune command: which file it asks for, and what reaches chat and the console when the
// program is missing or fails. A fake `fortune` script stands first on PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base_capture.hpp"
#include "mux_fake_session.hpp"
#include "temp_dir.hpp"
#include "x/mux/mux.hpp"

namespace {

namespace fs = std::filesystem;

class Fortunes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Installs a `fortune` with the shell `body` and puts its directory first on PATH.
  void install_fortune(const std::string& body) {
    const fs::path script = dir_ / "fortune";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }

  // Runs the handler for a message with `content`; gives back the one reply.
  std::string run(const std::string& content) {
    FakeSession fake;
    mux::Mux m = mux::New();
    mux::Context ctx;
    fake.run(m.Fortunes(fake.session, FakeSession::message("10", content).message, ctx));
    std::vector<std::string> sent = fake.http->sent("10");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent[0];
  }

  fixtures::TempDir temp_dir_{"tovrin-fortunes"};
  const fs::path& dir_ = temp_dir_.path();
  std::string saved_path_;
};

TEST_F(Fortunes, FileChosenByTheFirstKeywordOfTheTable) {
  install_fortune(R"(printf '%s|%s\n' "$#" "$1")");
  const std::string lib = "/usr/share/mirror/plan9front/lib/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"t!fortune", "../sys/games/lib/fortunes"},
      {"t!fortune quaz", "quaz"},
      {"t!fortune troll", "troll"},
      {"t!fortune vdk", "vdk"},
      {"t!fortune bullshit", "bullshit"},
      {"t!fortune moxle", "moxle"},
      {"t!fortune zib", "zib"},
      {"t!fortune vdk troll", "troll"},
      {"t!fortune troll vdk", "troll"},
      {"zib t!fortune bullshit", "bullshit"},
      {"t!fortune quazzy", "quaz"},
      {"t!fortune QUAZ Troll", "../sys/games/lib/fortunes"},
      {"moxle <@100> fo", "moxle"},
      {"t!fortune zib\xc2\xa0", "zib"},
  };
  for (const auto& [content, file] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(run(content), "```\n1|" + lib + file + "\n```\n");
  }
}

TEST_F(Fortunes, OutputPassedOnUnchanged) {
  install_fortune(R"(printf 'no line feed ``` here')");
  EXPECT_EQ(run("t!fortune"), "```\nno line feed ``` here```\n");
}

TEST_F(Fortunes, ProgramNotFound) {
  ::setenv("PATH", dir_.c_str(), 1);  // an empty directory
  FdCapture out(1);
  const std::string reply = run("t!fortune");
  const std::string console = out.finish();
  EXPECT_EQ(reply, "```\n```\n");
  const std::string report = "Error calling fortune(1), see: x/mux/fortunes\n";
  ASSERT_TRUE(console.starts_with(report)) << console;
  const std::string error = console.substr(report.size());
  EXPECT_NE(error.find("fortune"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), error.size() - 1) << "the error's text on one line of its own";
}

TEST_F(Fortunes, FailingProgramStillAnswersAndHidesItsErrors) {
  install_fortune("echo 'a fortune'\necho 'a complaint' >&2\nexit 1");
  FdCapture err(2);
  FdCapture out(1);
  const std::string reply = run("t!fortune");
  const std::string console = out.finish();
  const std::string errors = err.finish();
  EXPECT_EQ(reply, "```\na fortune\n```\n");
  EXPECT_EQ(console, "Error calling fortune(1), see: x/mux/fortunes\nexit status 1\n");
  EXPECT_EQ(errors.find("complaint"), std::string::npos);
  EXPECT_EQ(reply.find("complaint"), std::string::npos);
}

TEST_F(Fortunes, SuccessPrintsNothing) {
  install_fortune("echo ok; echo 'a complaint' >&2");
  FdCapture err(2);
  FdCapture out(1);
  EXPECT_EQ(run("t!fortune"), "```\nok\n```\n");
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(err.finish(), "");
}

}  // namespace
