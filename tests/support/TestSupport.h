#pragma once

#include <chrono>
#include <cstddef>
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

// How many times `part` stands in `text` (a log, say), not overlapping.
std::size_t countIn(const std::string& text, const std::string& part);

// A path inside the project's source tree ("resources/strings", "app").
std::filesystem::path sourcePath(const std::string& relative);

// The text of a committed fixture: tests/<folder>/fixtures/<name> in the source tree. Fails the
// test when it is missing or empty.
std::string readFixture(const std::string& folder, const std::string& name);
void writeFile(const std::filesystem::path& file, const std::string& content);

// A limit on a program's resident memory for the build at hand, from the limit of the plain build:
// under AddressSanitizer the redzones about double every block, the shadow adds an eighth and the
// quarantine keeps up to 256 MiB of freed blocks, which stay resident in the allocator's free lists
// of their sizes once they leave it: a flood of blocks of new sizes leaves up to about three times
// the quarantine behind (the multicast DNS floods: +400 MiB settled on one machine, +720 MiB on
// another, and under +30 MiB on both with the quarantine off);
// ThreadSanitizer's shadow takes several times the memory it watches.
constexpr std::size_t residentLimit(std::size_t plainBytes) {
#if defined(__SANITIZE_ADDRESS__)
  return plainBytes * 2 + (std::size_t{768} << 20);
#elif defined(__SANITIZE_THREAD__)
  return plainBytes * 8;
#else
  return plainBytes;
#endif
}

// A limit on a program's peak resident memory, from the plain build's limit for the whole program.
// A sanitizer build idles several times higher than the plain one (its instrumented code and
// runtime alone take hundreds of MiB), so there the limit is the program's own idle memory plus the
// plain limit taken as growth, scaled as above: still far below what an unbounded queue fills.
constexpr std::size_t residentPeakLimit(std::size_t plainBytes, std::size_t idleBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return idleBytes + residentLimit(plainBytes);
#else
  static_cast<void>(idleBytes);
  return plainBytes;
#endif
}

// How long a test waits for a real program or thread to get somewhere, for the build at hand, from
// the wait of the plain build: sanitizer builds run the same code several times slower. For a
// test's patience only; a limit the user is promised (a quit within 5 s) stays as it is.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> patience(std::chrono::duration<Rep, Period> plain) {
#if defined(__SANITIZE_ADDRESS__)
  return plain * 2;
#elif defined(__SANITIZE_THREAD__)
  return plain * 4;
#else
  return plain;
#endif
}

// Base fixture for tests of app code: the main queue on the virtual clock, the app folders under
// a temporary root, and a fresh user-defaults store there. Everything is put back afterwards;
// animations still running then are run to their end first.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir root_;
};

}  // namespace testsupport
