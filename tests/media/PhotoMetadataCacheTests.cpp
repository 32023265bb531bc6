#include "platform/media/PhotoMetadataCache.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using media::FileVersion;
using media::PhotoAssetDetails;
using media::PhotoDate;
using media::PhotoMetadataCache;

struct Kept {
  std::string id;
  FileVersion version;
  std::optional<PhotoAssetDetails> details;
};

PhotoDate at(int64_t ns) {
  return PhotoDate(std::chrono::duration_cast<PhotoDate::duration>(std::chrono::nanoseconds(ns)));
}

// Records whose ids are sorted, with names of from half `longest` to `longest` characters; every
// seventh file could not be read.
std::vector<Kept> records(size_t count, size_t longest) {
  std::vector<Kept> out;
  for (size_t i = 0; i < count; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%06zu", i);
    Kept kept;
    kept.id = std::string("pictures/") + number + "/" + std::string(longest - (i * 37) % (longest / 2 + 1), static_cast<char>('a' + i % 26)) + ".jpg";
    kept.version = {1000 + i, at(1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 1'000'000'007)};
    if (i % 7 != 3) {
      PhotoAssetDetails details;
      details.pixelWidth = 100 + static_cast<int>(i);
      details.pixelHeight = 50 + static_cast<int>(i % 90);
      details.duration = i % 5 == 0 ? 2.5 + static_cast<double>(i) / 8 : 0;
      details.creationDate = at(1'600'000'000'000'000'000 + static_cast<int64_t>(i) * 999'999'937);
      details.orientation = static_cast<graphics::ImageOrientation>(i % 8);
      kept.details = details;
    }
    out.push_back(std::move(kept));
  }
  return out;
}

// Saves the records in a cache over `file`, as a library does when it goes.
bool save(const fs::path& file, const std::vector<Kept>& kept) {
  PhotoMetadataCache cache(file);
  std::vector<PhotoMetadataCache::Stored> stored;
  for (const auto& one : kept) stored.push_back({one.id, one.version, one.details});
  cache.storeAll(stored);
  return cache.save();
}

void rewrite(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// What a cache over `file` knows of each record: its version and details, or nothing.
std::vector<std::optional<PhotoMetadataCache::Recorded>> lookUp(const fs::path& file, const std::vector<Kept>& kept) {
  PhotoMetadataCache cache(file);
  std::vector<std::string_view> ids;
  for (const auto& one : kept) ids.push_back(one.id);
  return cache.lookupAll(ids);
}

class PhotoMetadataCacheTest : public ::testing::Test {
 protected:
  // The text of the file the records were saved in.
  std::string savedText(const std::vector<Kept>& kept) {
    EXPECT_TRUE(save(file, kept));
    return testsupport::readFile(file);
  }

  testsupport::TempDir dir;
  const fs::path file = dir.path() / "metadata.tsv";
};

TEST_F(PhotoMetadataCacheTest, EveryRecordSavedIsReadBack) {
  struct Case {
    const char* name;
    size_t count;
    size_t longest;  // characters of an id's name
  };
  // Files from one line to many times the piece read at a time, and ids longer than that piece.
  for (const Case& c : {Case{"one record", 1, 8}, Case{"a few", 40, 60}, Case{"a large library", 20000, 120},
                        Case{"long names", 300, 3000}, Case{"names longer than a piece read", 6, 150000}}) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / (std::string(c.name) + ".tsv");
    const auto kept = records(c.count, c.longest);
    ASSERT_TRUE(save(file, kept));
    const auto found = lookUp(file, kept);
    ASSERT_EQ(found.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      ASSERT_TRUE(found[i]) << "record " << i << " of " << kept.size();
      EXPECT_EQ(found[i]->version, kept[i].version) << i;
      EXPECT_EQ(found[i]->entry.details, kept[i].details) << i;
    }
  }
}

TEST_F(PhotoMetadataCacheTest, DamagedLinesAreSkippedAndTheOthersKept) {
  const auto kept = records(3, 10);
  const std::string text = savedText(kept);
  const size_t second = text.find('\n', text.find('\n') + 1) + 1;
  const size_t third = text.find('\n', second) + 1;
  // The second record cut short, and the last one's line end gone.
  rewrite(file, text.substr(0, second) + text.substr(second, 20) + "\n" + text.substr(third, text.size() - third - 1));
  const auto found = lookUp(file, kept);
  ASSERT_EQ(found.size(), 3u);
  ASSERT_TRUE(found[0]);
  EXPECT_EQ(found[0]->entry.details, kept[0].details);
  EXPECT_FALSE(found[1]);
  ASSERT_TRUE(found[2]);
  EXPECT_EQ(found[2]->entry.details, kept[2].details);
}

TEST_F(PhotoMetadataCacheTest, AFileOfAnotherKindIsNotRead) {
  const std::string text = savedText(records(2, 10));
  rewrite(file, "photo-metadata 1" + text.substr(text.find('\n')));
  PhotoMetadataCache cache(file);
  EXPECT_TRUE(cache.empty());
}

}  // namespace
