#include "app/model/ServedMedia.h"

#include "app/model/URLHelper.h"
#include "platform/foundation/AppFolders.h"

#include <filesystem>
#include <system_error>

void clearServedMedia() {
  URLHelper::clearServedItems();
  const auto documents = foundation::AppFolders::documents();
  std::error_code ignored;
  std::filesystem::remove_all(documents / "videos", ignored);
  std::filesystem::remove_all(documents / "audios", ignored);
}
