#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);

// A path inside the project's source tree ("resources/strings", "app").
std::filesystem::path sourcePath(const std::string& relative);

// The text of a committed fixture: tests/<folder>/fixtures/<name> in the source tree. Fails the
// test when it is missing or empty.
std::string readFixture(const std::string& folder, const std::string& name);
void writeFile(const std::filesystem::path& file, const std::string& content);

// Base fixture for tests of app code: the main queue on the virtual clock, the app folders under
// a temporary root, and a fresh user-defaults store there. Everything is put back afterwards.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir root_;
};

}  // namespace testsupport
