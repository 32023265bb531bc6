#pragma once

#include <optional>
#include <string>

#include "app/model/StoredItem.h"

// A container the app makes itself: the root of every source and the folders of the computer's
// library. Answers every media request with nothing, at once.
class FolderItem : public StoredItem {
 public:
  FolderItem(std::string id, std::string title, BAItemType type = BAItemType::container,
             std::optional<std::string> itemClass = std::nullopt, std::optional<std::string> duration = std::nullopt,
             std::optional<graphics::Size> resolution = std::nullopt);

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  void cancelPreparation() override {}
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;
};
