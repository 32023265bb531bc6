/*
 * Checks how a Bundle finds translated strings and resource files under a root folder. The fixture
 * writes JSON string tables into a temporary folder, and the tests build a Bundle on it or move
 * the main bundle there. One kind of string lookup walks the preferred languages set through
 * Locale::setOverride and falls back to the key; the other asks a single localization and yields
 * nullopt when it has no text. Locale overrides and the main bundle's root are process-wide, so
 * TearDown resets the first and the tests that move the second put it back.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/Locale.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;
using foundation::Bundle;
using foundation::Locale;
using testsupport::writeFile;

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key greeting has a different text in each table, while onlyBase, onlyDe and onlyZh exist
    // in one table each, so a result shows which table answered.
    table("Base", "Localizable", R"({"greeting": "Hello", "onlyBase": "Base only"})");
    table("de", "Localizable", R"({"greeting": "Hallo", "onlyDe": "Nur de"})");
    table("de-AT", "Localizable", R"({"greeting": "Servus"})");
    table("zh", "Localizable", R"({"greeting": "Ni hao", "onlyZh": "zh only"})");
    table("zh-Hant", "Localizable", R"({"greeting": "Hant greeting"})");
    table("de", "Other", R"({"greeting": "Anderer Gruss"})");
  }
  void TearDown() override { Locale::reset(); }

  // For example, "de" and "Other" give strings/de.lproj/Other.json under the temporary root.
  void table(const std::string& localization, const std::string& name, const std::string& json) {
    writeFile(dir_.path() / "strings" / (localization + ".lproj") / (name + ".json"), json);
  }

  testsupport::TempDir dir_;
};

TEST_F(BundleTest, LocalizedStringWalksPreferredLanguagesAndTheirBaseLanguages) {
  struct Case {
    std::vector<std::string> preferred;
    std::string key;
    std::string table;
    std::string expected;
  };
  // A language tag is shortened from the right until a table holds the key: zh-Hant-TW has no
  // table, zh-Hant has one without onlyZh, and zh supplies "zh only". When a language and its
  // shorter forms have nothing, the next preferred language is tried.
  const Case cases[] = {
      {{"de-AT"}, "greeting", "Localizable", "Servus"},
      {{"de-AT"}, "onlyDe", "Localizable", "Nur de"},   // de-AT table lacks it: "de"
      {{"de-CH"}, "greeting", "Localizable", "Hallo"},  // no de-CH table at all
      {{"fr", "de"}, "greeting", "Localizable", "Hallo"},
      {{"zh-Hant-TW"}, "greeting", "Localizable", "Hant greeting"},
      {{"zh-Hant-TW"}, "onlyZh", "Localizable", "zh only"},
      {{"de", "zh"}, "onlyZh", "Localizable", "zh only"},  // a later language's table
      {{"de-AT"}, "greeting", "Other", "Anderer Gruss"},
      // No table of a preferred language holds the key: the key itself. Base is not consulted.
      {{"fr"}, "greeting", "Localizable", "greeting"},
      {{"de"}, "onlyBase", "Localizable", "onlyBase"},
      {{"de"}, "missing", "Localizable", "missing"},
      {{"de"}, "greeting", "NoSuchTable", "greeting"},
      {{}, "greeting", "Localizable", "greeting"},
  };
  Bundle bundle(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " in " << c.table << " for "
                                      << ::testing::PrintToString(c.preferred));
    // The bundle is built once, before the overrides, so the preferred languages must be looked up
    // on each call and not fixed at construction.
    Locale::setOverride(c.preferred, std::nullopt);
    EXPECT_EQ(bundle.localizedString(c.key, c.table), c.expected);
  }
}

TEST_F(BundleTest, LocalizedStringOfOneLocalization) {
  struct Case {
    std::string key;
    std::string table;
    std::string localization;
    std::optional<std::string> expected;
  };
  // A missing text is nullopt here and not the key, so the caller can tell the two apart. Base can
  // be asked for by name, although the walk over preferred languages skips it.
  const Case cases[] = {
      {"greeting", "Localizable", "Base", "Hello"},     {"greeting", "Localizable", "de-AT", "Servus"},
      {"onlyDe", "Localizable", "de-AT", std::nullopt},  // no fallback here
      {"greeting", "Localizable", "fr", std::nullopt},  {"greeting", "Missing", "de", std::nullopt},
      {"missing", "Localizable", "Base", std::nullopt},
  };
  Bundle bundle(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.localization + "/" + c.table + ": " + c.key);
    EXPECT_EQ(bundle.localizedString(c.key, c.table, c.localization), c.expected);
  }
}

TEST_F(BundleTest, DamagedTablesAreMissingAndNonTextEntriesIgnored) {
  // Three kinds of damage: JSON cut off after a comma, valid JSON with an array at the top, and an
  // object with a number and a nested object as values. The first two make the whole table
  // unusable; the third loses only the entries that are not text, so farewell still reads "Adios".
  table("fr", "Localizable", R"({"greeting": "Bonjour", )");
  table("it", "Localizable", R"(["greeting", "Ciao"])");
  table("es", "Localizable", R"({"greeting": 1, "nested": {"a": "b"}, "farewell": "Adios"})");
  Bundle bundle(dir_.path());
  EXPECT_EQ(bundle.localizedString("greeting", "Localizable", "fr"), std::nullopt);
  EXPECT_EQ(bundle.localizedString("greeting", "Localizable", "it"), std::nullopt);
  EXPECT_EQ(bundle.localizedString("greeting", "Localizable", "es"), std::nullopt);
  EXPECT_EQ(bundle.localizedString("farewell", "Localizable", "es"), "Adios");

  // Neither fr nor es can supply greeting, so the walk goes on to de and finds "Hallo". A damaged
  // table of an earlier language must not stop the search.
  Locale::setOverride({"fr", "es", "de"}, std::nullopt);
  EXPECT_EQ(bundle.localizedString("greeting"), "Hallo");
}

TEST_F(BundleTest, TablesAreReadOnFirstUseAndKept) {
  Bundle bundle(dir_.path());
  table("sv", "Localizable", R"({"greeting": "Hej"})");  // after construction, before first use
  EXPECT_EQ(bundle.localizedString("greeting", "Localizable", "sv"), "Hej");

  // This bundle has already read the sv table, so the new text must not show. It has not yet asked
  // for de, so that removal does show.
  table("sv", "Localizable", R"({"greeting": "Changed"})");
  fs::remove_all(dir_.path() / "strings" / "de.lproj");
  EXPECT_EQ(bundle.localizedString("greeting", "Localizable", "sv"), "Hej");
  EXPECT_EQ(bundle.localizedString("greeting", "Localizable", "de"), std::nullopt)
      << "a table first read after its removal is missing";
}

TEST_F(BundleTest, ConcurrentLookupsAgree) {
  Bundle bundle(dir_.path());
  // Set before any thread starts and left alone until all have joined, so the threads only read
  // it.
  Locale::setOverride({"de-AT"}, std::nullopt);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // No table has been read yet, so the threads also compete for the first load. Together they make
  // 4 * 200 * 2 = 1600 lookups; wrong answers are counted in an atomic and checked once after the
  // joins.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (bundle.localizedString("greeting") != "Servus") ++wrong;
        if (bundle.localizedString("onlyZh", "Localizable", "zh") != "zh only") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BundleTest, PathForResourceLooksInRootThenSubdirectory) {
  writeFile(dir_.path() / "logo.png", "root");
  writeFile(dir_.path() / "images" / "logo.png", "images");
  writeFile(dir_.path() / "images" / "icon.png", "icon");
  writeFile(dir_.path() / "config" / "services", "no extension");
  fs::create_directories(dir_.path() / "images" / "folder.png");

  struct Case {
    std::string name;
    std::string type;
    std::string subdirectory;
    std::optional<fs::path> expected;
  };
  // An empty type adds no dot, so services is found as config/services. With an empty subdirectory
  // only the root is searched, which leaves images/icon.png unfound.
  const Case cases[] = {
      {"logo", "png", "", dir_.path() / "logo.png"},
      {"logo", "png", "images", dir_.path() / "logo.png"},  // the root wins
      {"icon", "png", "images", dir_.path() / "images" / "icon.png"},
      {"icon", "png", "", std::nullopt},
      {"icon", "jpg", "images", std::nullopt},
      {"services", "", "config", dir_.path() / "config" / "services"},
      {"folder", "png", "images", std::nullopt},  // a folder is not a resource
  };
  Bundle bundle(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subdirectory + "/" + c.name + "." + c.type);
    EXPECT_EQ(bundle.pathForResource(c.name, c.type, c.subdirectory), c.expected);
  }
}

TEST_F(BundleTest, MainBundleDefaultsToProjectResourcesAndCanBeMoved) {
  // This reference is held across the move. Afterwards main() must answer with the new root while
  // this object still reports the old one, so a move may neither change nor destroy the earlier
  // bundle.
  Bundle& original = Bundle::main();
  const fs::path originalRoot = original.root();
  EXPECT_EQ(originalRoot.filename(), "resources");
  EXPECT_TRUE(fs::is_directory(originalRoot / "strings" / "Base.lproj")) << originalRoot;

  Bundle::setMainBundleRoot(dir_.path());
  EXPECT_EQ(Bundle::main().root(), dir_.path());
  EXPECT_EQ(Bundle::main().localizedString("greeting", "Localizable", "Base"), "Hello");
  EXPECT_EQ(original.root(), originalRoot) << "earlier references stay valid";

  // The root outlives the test, so without this later tests in the process would find the main
  // bundle in this test's folder. The checks above do not leave the test on failure, so this line
  // is still reached.
  Bundle::setMainBundleRoot(originalRoot);
  EXPECT_EQ(Bundle::main().root(), originalRoot);
}

TEST_F(BundleTest, NamedBundleIsItsFolderInTheMainRootAndFollowsAMove) {
  const fs::path originalRoot = Bundle::main().root();
  // A named bundle is a folder with the suffix .bundle and a strings folder of its own. The files
  // are written before the first lookup, because a table once read is kept.
  writeFile(dir_.path() / "Kit.bundle" / "strings" / "Base.lproj" / "Kit.json", R"({"greeting": "Kit hello"})");
  writeFile(dir_.path() / "Kit.bundle" / "strings" / "de.lproj" / "Kit.json", R"({"greeting": "Kit hallo"})");
  Bundle::setMainBundleRoot(dir_.path());
  // There is no de-DE table, so the walk ends at de.
  Locale::setOverride({"de-DE"}, std::nullopt);

  const Bundle& kit = Bundle::named("Kit");
  EXPECT_EQ(kit.root(), dir_.path() / "Kit.bundle");
  EXPECT_EQ(&Bundle::named("Kit"), &kit) << "one bundle per folder";
  // Its tables are its own: the main bundle's table is not consulted, nor the other way round.
  EXPECT_EQ(kit.localizedString("greeting", "Kit"), "Kit hallo");
  EXPECT_EQ(kit.localizedString("greeting", "Kit", "Base"), "Kit hello");
  // Without a table name the lookup uses Localizable, which Kit.bundle lacks although the main
  // root has one, so the key comes back.
  EXPECT_EQ(kit.localizedString("greeting"), "greeting");
  EXPECT_EQ(Bundle::main().localizedString("greeting", "Kit"), "greeting");
  // A bundle that is not there reads every key as itself.
  EXPECT_EQ(Bundle::named("Absent").localizedString("greeting", "Kit"), "greeting");

  Bundle::setMainBundleRoot(originalRoot);
  // The same name now leads to a bundle under the restored root, while kit still answers from the
  // one obtained before.
  EXPECT_EQ(Bundle::named("Kit").root(), originalRoot / "Kit.bundle");
  EXPECT_EQ(kit.localizedString("greeting", "Kit"), "Kit hallo") << "earlier references stay valid";
}

}  // namespace
