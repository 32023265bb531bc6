/*
 * Checks a key-value store kept in one JSON file: values survive reopening, only the owner may
 * access the file, unusable content counts as empty, and parallel writers keep each other's keys.
 * Tests open several CredentialStore objects on the same path, so what these share is the file.
 */
#include "platform/foundation/CredentialStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Keeps only the nine permission bits. A file that cannot be examined gives 0, which cannot pass
// for the expected 0600.
mode_t modeOf(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(CredentialStoreTest, ValuesPersistInAnOwnerOnlyFile) {
  testsupport::TempDir dir;
  foundation::CredentialStore store(dir / "credentials.json");
  EXPECT_EQ(store.value("a"), std::nullopt);
  EXPECT_TRUE(store.remove("a")) << "removing what is not there is no failure";

  mode_t old = ::umask(0);  // even a permissive umask must not widen the file
  EXPECT_TRUE(store.set("a", "secret-1"));
  ::umask(old);
  EXPECT_TRUE(store.set("b", "secret-2"));
  EXPECT_EQ(modeOf(store.file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "credentials.json.tmp"));

  foundation::CredentialStore reopened(dir / "credentials.json");
  EXPECT_EQ(reopened.value("a"), "secret-1");
  EXPECT_TRUE(reopened.remove("a"));
  // This object was opened before the other one removed the key, so it must answer from the file's
  // present content and not from an older copy.
  EXPECT_EQ(store.value("a"), std::nullopt);
  EXPECT_EQ(store.value("b"), "secret-2");
}

TEST(CredentialStoreTest, ADamagedOrForeignFileReadsAsEmptyAndIsReplacedSafely) {
  testsupport::TempDir dir;
  // Cut-off JSON, an array at the top, and a number where text is expected. The file is then
  // opened up to 0644, so the 0600 found later can only come from the rewrite.
  for (const char* content : {"{broken", "[1,2]", R"({"a": 5})"}) {
    SCOPED_TRACE(content);
    testsupport::writeFile(dir / "credentials.json", content);
    ::chmod((dir / "credentials.json").c_str(), 0644);
    foundation::CredentialStore store(dir / "credentials.json");
    EXPECT_EQ(store.value("a"), std::nullopt);
    EXPECT_TRUE(store.set("b", "x"));
    EXPECT_EQ(store.value("b"), "x");
    EXPECT_EQ(modeOf(store.file()), 0600u) << "a rewritten file is owner-only again";
  }
}

TEST(CredentialStoreTest, ConcurrentWritersLoseNoKey) {
  testsupport::TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. Each thread has its own store object, so
    // every set() must add to what the others wrote: 4 * 25 = 100 keys, from 0-0 to 3-24.
    threads.emplace_back([&dir, t] {
      foundation::CredentialStore store(dir / "credentials.json");
      for (int k = 0; k < kKeysEach; ++k) store.set(std::to_string(t) + "-" + std::to_string(k), "v");
    });
  }
  for (auto& thread : threads) thread.join();
  foundation::CredentialStore store(dir / "credentials.json");
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) EXPECT_EQ(store.value(std::to_string(t) + "-" + std::to_string(k)), "v");
  }
}

}  // namespace
