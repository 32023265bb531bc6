/*
 * Exercises a key-value store that is held in memory and saved as a JSON file, mostly by writing
 * with one store object and reading with a fresh one on the same path. Changes stay pending until
 * synchronize() or destruction writes them. The tests follow a value through that trip and then
 * disturb it, with damaged files, a blocked folder, a write that breaks off, leftover temporary
 * files and a concurrent reader. The last group uses the process-wide standard store, where
 * creation, reset and the program's quit matter as well.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Shutdown.h"
#include "platform/foundation/AppFolders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using foundation::Data;
using foundation::PropertyValue;
using foundation::UserDefaults;
using testsupport::readFile;
using testsupport::writeFile;
using Array = PropertyValue::Array;
using Dictionary = PropertyValue::Dictionary;

// Returns bare names as a set, so that the order in which the folder is listed does not matter.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Counts down from 255 and starts over after 256 bytes, so bytes(256) holds each byte value once.
// Even bytes(1) is 0xFF, which is not valid UTF-8 and could not be stored as plain text.
Data bytes(size_t count) {
  Data data(count);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(255 - i % 256);
  return data;
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "defaults.json"; }

  testsupport::TempDir dir_;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesTheFile) {
  struct Case {
    std::string key;
    PropertyValue value;
  };
  // The values sit where kinds are easily confused or precision is lost: 0 beside false, 3.0
  // beside 3, both ends of the 64-bit range, and the largest and smallest doubles. One text
  // contains "$data", the key that marks binary data in the file, and must still come back as
  // text.
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"negative", int64_t{-5}},
      {"int64Max", std::numeric_limits<int64_t>::max()},
      {"int64Min", std::numeric_limits<int64_t>::min()},
      {"wholeDouble", 3.0},
      {"tenth", 0.1},
      {"huge", -1.7976931348623157e308},
      {"tiny", 4.9e-324},
      {"emptyText", ""},
      {"text", "Grüße \"quoted\"\n\t{\"$data\": 1}"},
      {"emptyData", Data{}},
      {"data1", bytes(1)},  // base64 padding: two, one and no '='
      {"data2", bytes(2)},
      {"data3", bytes(3)},
      {"allBytes", bytes(256)},
      {"emptyArray", Array{}},
      {"emptyDictionary", Dictionary{}},
      {"array", Array{1, 2.0, "x", true, bytes(4), Array{Array{}, Dictionary{{"k", 1}}}}},
      {"dictionary", Dictionary{{"a", Dictionary{{"b", Array{bytes(5), 2.5}}}}, {"n", int64_t{9}}, {"", "empty key"}}},
  };
  {
    UserDefaults store(file());
    for (const Case& c : cases) store.set(c.key, c.value);
    // The destructor would write as well, but it cannot report a failure.
    ASSERT_TRUE(store.synchronize());
  }
  UserDefaults reloaded(file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto value = reloaded.object(c.key);
    ASSERT_TRUE(value.has_value());
    // Compares which alternative the variant holds, so that a change of kind is reported apart
    // from a change of value.
    EXPECT_EQ(value->value.index(), c.value.value.index()) << "kind changed";
    EXPECT_EQ(*value, c.value);
  }
}

TEST_F(UserDefaultsTest, IntegersAndDoublesStayDistinctInFileAndReads) {
  {
    UserDefaults store(file());
    store.set("int", 3);
    store.set("double", 3.0);
    // In base64 the first three bytes give "AAEC" and the last one "/w==", the text expected
    // below.
    store.set("data", Data{0x00, 0x01, 0x02, 0xFF});
    ASSERT_TRUE(store.synchronize());
  }
  // The file is plain JSON that other tools read the same way.
  auto json = nlohmann::json::parse(readFile(file()));
  EXPECT_TRUE(json["int"].is_number_integer());
  EXPECT_TRUE(json["double"].is_number_float());
  // JSON has no binary kind, so data is stored as an object with the single key "$data".
  EXPECT_EQ(json["data"], (nlohmann::json{{"$data", "AAEC/w=="}}));

  UserDefaults store(file());
  EXPECT_EQ(store.integerForKey("int"), 3);
  EXPECT_EQ(store.doubleForKey("int"), 3.0);  // integers read as doubles too
  // Reading goes one way only: an integer can be read as a double, but a double is not read as an
  // integer, even when it is whole.
  EXPECT_EQ(store.integerForKey("double"), std::nullopt);
  EXPECT_EQ(store.doubleForKey("double"), 3.0);

  // A hand-edited file: the JSON number's form decides the kind.
  writeFile(file(), R"({"i": 3, "f": 3.0, "e": 1e2, "neg": -4, "big": 18446744073709551615,
                        "null": null, "badData": {"$data": "***"}, "t": true})");
  // A fraction or an exponent makes a double, so 1e2 loads as 100.0. The "big" number is above the
  // int64 maximum and loads as a double instead of wrapping around. A null and undecodable data
  // count as absent keys.
  UserDefaults edited(file());
  EXPECT_EQ(edited.object("i"), PropertyValue(3));
  EXPECT_EQ(edited.object("f"), PropertyValue(3.0));
  EXPECT_EQ(edited.object("e"), PropertyValue(100.0));
  EXPECT_EQ(edited.object("neg"), PropertyValue(-4));
  EXPECT_EQ(edited.object("big"), PropertyValue(18446744073709551615.0));
  EXPECT_EQ(edited.object("null"), std::nullopt);
  EXPECT_EQ(edited.object("badData"), std::nullopt);
  EXPECT_EQ(edited.boolForKey("t"), true) << "values beside unreadable ones still load";
}

TEST_F(UserDefaultsTest, ReadsOfAnotherKindAreAbsent) {
  UserDefaults store(file());
  store.set("bool", true);
  store.set("int", 7);
  store.set("double", 2.5);
  store.set("string", "seven");
  store.set("data", Data{7});
  store.set("array", Array{7});
  store.set("dictionary", Dictionary{{"seven", 7}});

  struct Case {
    std::string key;
    bool isBool, isInteger, isDouble, isString, isData;
  };
  // The integer is the one entry that answers to two kinds. A bool is not a number here, and
  // arrays and dictionaries answer to none of the five typed reads.
  const Case cases[] = {
      {"bool", true, false, false, false, false},        {"int", false, true, true, false, false},
      {"double", false, false, true, false, false},      {"string", false, false, false, true, false},
      {"data", false, false, false, false, true},        {"array", false, false, false, false, false},
      {"dictionary", false, false, false, false, false}, {"missing", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store.boolForKey(c.key).has_value(), c.isBool);
    EXPECT_EQ(store.integerForKey(c.key).has_value(), c.isInteger);
    EXPECT_EQ(store.doubleForKey(c.key).has_value(), c.isDouble);
    EXPECT_EQ(store.stringForKey(c.key).has_value(), c.isString);
    EXPECT_EQ(store.dataForKey(c.key).has_value(), c.isData);
    auto value = store.object(c.key);
    // Containers are reached through object(), whose accessors give null for another kind. The
    // first operand guards the missing key, for which there is no value to ask.
    EXPECT_EQ(value && value->asArray() != nullptr, c.key == "array");
    EXPECT_EQ(value && value->asDictionary() != nullptr, c.key == "dictionary");
  }
}

TEST_F(UserDefaultsTest, PendingChangesAreWrittenOnDestructionIncludingRemovals) {
  {
    UserDefaults store(file());
    store.set("kept", "yes");
    store.set("removed", 1);
    // This puts "removed" into the file, so that its later removal is a change that has to reach
    // the disk.
    ASSERT_TRUE(store.synchronize());
    store.remove("removed");
    // No synchronize() follows, so this change and the removal depend on the destructor.
    store.set("added", 2.5);
  }
  UserDefaults reloaded(file());
  EXPECT_EQ(reloaded.stringForKey("kept"), "yes");
  EXPECT_EQ(reloaded.object("removed"), std::nullopt);
  EXPECT_EQ(reloaded.doubleForKey("added"), 2.5);
}

TEST_F(UserDefaultsTest, DamagedFileLoadsEmptyAndIsKeptAsCorrupt) {
  // Some of these hold a readable "a", but nothing is salvaged from a damaged file; valid JSON
  // whose top level is not an object counts as damaged too. The binary text passes its length
  // because it begins with a zero byte, which would otherwise end it at once.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},           {"truncated", R"({"a": 1, "b": "te)"},       {"not an object", R"([{"a": 1}])"},
      {"bare text", R"("a")"}, {"binary", std::string("\x00\xff\xfe{", 4)},
  };
  for (const auto& [label, content] : cases) {
    SCOPED_TRACE(label);
    // A copy kept from the previous case could otherwise satisfy the check below.
    fs::remove(file().string() + ".corrupt");
    writeFile(file(), content);
    {
      UserDefaults store(file());
      EXPECT_EQ(store.object("a"), std::nullopt);
      // The damaged file is moved aside, not copied, and this has happened by the time of the
      // first read.
      EXPECT_FALSE(fs::exists(file()));
      EXPECT_EQ(readFile(file().string() + ".corrupt"), content);

      store.set("a", 2);
      EXPECT_TRUE(store.synchronize());
    }
    EXPECT_EQ(UserDefaults(file()).integerForKey("a"), 2);
    // Saving new values must leave the kept copy as it was.
    EXPECT_EQ(readFile(file().string() + ".corrupt"), content);
  }
}

TEST_F(UserDefaultsTest, WriteIntoUnusableFolderFailsAndKeepsChangesPending) {
  // Tests run as root, so permissions cannot make a folder unwritable; a regular file where the
  // folder should be can.
  writeFile(dir_.path() / "blocker", "not a folder");
  // The parent of this path is a regular file, so nothing can be created below it, whatever the
  // user's rights.
  UserDefaults store(dir_.path() / "blocker" / "defaults.json");
  store.set("a", 1);
  EXPECT_FALSE(store.synchronize());
  EXPECT_FALSE(store.synchronize()) << "the change is still pending";
  // The failed write does not take the value out of memory.
  EXPECT_EQ(store.integerForKey("a"), 1);
  EXPECT_EQ(readFile(dir_.path() / "blocker"), "not a folder");
}

// Ignores SIGXFSZ and caps the size of files this process writes, for the length of a scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default this signal ends the process. Ignored, it lets the oversized write fail with an
    // error the store can handle, so it must be set before the limit is.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    // Starting from the current values keeps the hard limit. Only the soft limit is lowered, and
    // an unprivileged process may raise that again.
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes first and the handler second; in the other order a write in between could
    // still end the process.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

TEST_F(UserDefaultsTest, WriteFailingHalfwayKeepsThePreviousFile) {
  UserDefaults store(file());
  store.set("version", 1);
  ASSERT_TRUE(store.synchronize());
  const std::string before = readFile(file());

  store.set("version", 2);
  // With 256 KiB of text the file is well over the 64 KiB limit, so the write is sure to break
  // off.
  store.set("payload", std::string(256 * 1024, 'x'));
  {
    FileSizeLimit limit(64 * 1024);  // the disk "fills up" a quarter of the way in
    EXPECT_FALSE(store.synchronize());
  }
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(filesIn(dir_.path()), std::set<std::string>{"defaults.json"}) << "no temporary file left";
  // A fresh store shows what is on disk; the one above already holds version 2 in memory.
  EXPECT_EQ(UserDefaults(file()).integerForKey("version"), 1);

  ASSERT_TRUE(store.synchronize()) << "the pending change is written once writing works again";
  UserDefaults reloaded(file());
  EXPECT_EQ(reloaded.integerForKey("version"), 2);
  EXPECT_EQ(reloaded.stringForKey("payload")->size(), 256u * 1024u);
}

TEST_F(UserDefaultsTest, LeftoverTemporaryFilesFromACrashAreHarmless) {
  {
    UserDefaults store(file());
    store.set("a", 1);
    ASSERT_TRUE(store.synchronize());
  }
  // What a crash between creating and renaming a temporary file leaves behind.
  writeFile(dir_.path() / "defaults.json.Ab12Cd", R"({"a": 99, "b)");
  writeFile(dir_.path() / "defaults.json.tmp", "");

  UserDefaults store(file());
  // Only the exact file name is loaded: 99 here would mean that a leftover had been read.
  EXPECT_EQ(store.integerForKey("a"), 1);
  EXPECT_EQ(store.object("b"), std::nullopt);
  store.set("a", 2);
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(UserDefaults(file()).integerForKey("a"), 2);
  // The leftovers hold broken JSON, but they must not cause the good file to be set aside as
  // damaged.
  EXPECT_FALSE(fs::exists(file().string() + ".corrupt"));
}

TEST_F(UserDefaultsTest, ReadersNeverSeeAPartialFile) {
  UserDefaults store(file());
  // At this size, a write made in place would give the reader a fair chance to catch it half done.
  const std::string payload(64 * 1024, 'p');
  store.set("payload", payload);
  store.set("counter", 0);
  ASSERT_TRUE(store.synchronize());

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    // Checking the flag after the read guarantees at least one read, even if all the saves finish
    // before this thread starts.
    do {
      // With exceptions turned off, broken text gives a value that is not an object and is counted
      // below; an exception leaving the thread would end the whole program.
      auto json = nlohmann::json::parse(readFile(file()), nullptr, false);
      if (!json.is_object() || json.value("payload", std::string()) != payload) ++partial;
      ++reads;
    } while (!done.load());
  });
  for (int i = 1; i <= 100; ++i) {
    // A new number each time leaves something pending, so that each round has a change to save.
    store.set("counter", i);
    ASSERT_TRUE(store.synchronize());
  }
  done = true;
  // The reader uses local variables by reference, so it has to end before the totals are read and
  // before those variables go away.
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(filesIn(dir_.path()), std::set<std::string>{"defaults.json"});
}

class StandardUserDefaultsTest : public testsupport::AppTest {};

TEST_F(StandardUserDefaultsTest, LivesInConfigFolderAndSurvivesARelaunch) {
  UserDefaults& store = UserDefaults::standard();
  EXPECT_EQ(store.file(), foundation::AppFolders::config() / "defaults.json");
  store.set("launchCount", 1);

  UserDefaults::resetStandard();  // writes the pending change, as quitting does
  EXPECT_TRUE(fs::exists(foundation::AppFolders::config() / "defaults.json"));
  // The store is asked for anew instead of through the reference taken before the reset, so the
  // value has to come from the file.
  EXPECT_EQ(UserDefaults::standard().integerForKey("launchCount"), 1);
}

// The shared store is never destroyed at exit (threads may outlive main); the program's quit writes
// what is pending instead, after the background work that may still set a value has ended.
TEST_F(StandardUserDefaultsTest, PendingChangesAreWrittenByTheQuitAfterTheBackgroundWork) {
  UserDefaults::standard();
  // The block runs in a child process. What it sets never reaches this process's memory, so the
  // file is the only way the values can arrive here.
  EXPECT_EXIT(
      {
        UserDefaults::standard().set("quitCount", 3);
        dispatch::global().async([] {
          // Still running as the quit begins.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          // The 50 ms pause puts this change after the quit has begun. A quit that wrote before
          // waiting for the worker would save "quitCount" but lose this value.
          UserDefaults::standard().set("lastWorker", 1);
        });
        const bool inTime = dispatch::shutdown(5).empty();
        // Nothing of exit's own runs: what is in the file, the quit wrote.
        std::_Exit(inTime ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  UserDefaults::resetStandard();  // nothing pending here: the next use reads the child's file
  EXPECT_EQ(UserDefaults::standard().integerForKey("quitCount"), 3);
  EXPECT_EQ(UserDefaults::standard().integerForKey("lastWorker"), 1);
}

TEST_F(StandardUserDefaultsTest, ConcurrentFirstUseMakesOneStore) {
  constexpr int kThreads = 8;
  // Sized in advance, so that each thread writes an element of its own and no lock is needed.
  std::vector<UserDefaults*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      seen[t] = &UserDefaults::standard();
      seen[t]->set("thread" + std::to_string(t), t);
    });
  // After the joins, what the threads wrote can be read here without a race.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    // Each thread used its own key, "thread0" to "thread7", so a missing one would mean that
    // simultaneous changes had overwritten each other.
    EXPECT_EQ(UserDefaults::standard().integerForKey("thread" + std::to_string(t)), t);
  }
}

}  // namespace
