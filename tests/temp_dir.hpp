#pragma once
// A temporary directory for one test: made fresh under $TMPDIR (else the system's temporary
// directory), removed with all it holds when the owner goes. enter() makes it the working
// directory until then, for code that writes relative to it.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace fixtures {

class TempDir {
 public:
  // `prefix` names the directory after its test, so a leftover one says whose it was.
  explicit TempDir(const std::string& prefix = "tovrin-test") {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary directory like " << pattern;
      return;
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!saved_.empty()) std::filesystem::current_path(saved_, ec);
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // True when the directory could not be made (the failure is reported already).
  bool empty() const { return path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  std::string string() const { return path_.string(); }

  // Makes this the working directory; the one before it comes back when the owner goes.
  void enter() {
    if (saved_.empty()) saved_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path saved_;
};

}  // namespace fixtures
