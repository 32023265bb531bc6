/*
 * Clears served media in two depths, the full one building on the lighter one.
 */
#include "app/model/ServedMedia.h"

#include "app/model/ConvertedVideos.h"
#include "app/model/URLHelper.h"
#include "platform/foundation/AppFolders.h"

#include <filesystem>
#include <system_error>

void clearServedMedia() {
  forgetServedItems();
  // Conversions are cleared before their folder is deleted, so the table does not outlast its
  // files.
  ConvertedVideos::shared().clear();
  std::error_code ignored;
  std::filesystem::remove_all(foundation::AppFolders::documents() / "videos", ignored);
}

void forgetServedItems() {
  URLHelper::clearServedItems();
  std::error_code ignored;
  std::filesystem::remove_all(foundation::AppFolders::documents() / "audios", ignored);
}
