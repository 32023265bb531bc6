#include "app/model/ServedMedia.h"

#include "app/model/URLHelper.h"
#include "platform/foundation/AppFolders.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class ServedMediaTest : public testsupport::AppTest {};

TEST_F(ServedMediaTest, ForgetsServedItemsAndConvertedFiles) {
  const auto documents = foundation::AppFolders::documents();
  for (const char* folder : {"videos", "audios"}) {
    fs::create_directories(documents / folder / "inner");
    testsupport::writeFile(documents / folder / "inner" / "file.mp4", "bytes");
  }
  testsupport::writeFile(documents / "bmalog-kept.txt", "log");
  URLHelper::registerServedItem(fakes::item("a"), PreviewOption());
  ASSERT_EQ(URLHelper::servedItemCount(), 1u);

  clearServedMedia();
  EXPECT_EQ(URLHelper::servedItemCount(), 0u);
  EXPECT_FALSE(fs::exists(documents / "videos"));
  EXPECT_FALSE(fs::exists(documents / "audios"));
  EXPECT_TRUE(fs::exists(documents / "bmalog-kept.txt")) << "only the two folders go";

  clearServedMedia();  // nothing left to delete is no error
  EXPECT_FALSE(fs::exists(documents / "videos"));
}

}  // namespace
