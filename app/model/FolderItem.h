#pragma once

#include <optional>
#include <string>

#include "app/model/BAMediaItem.h"

// A container the app makes itself: the root of every source and the folders of the computer's
// library. Answers every media request with nothing, at once.
class FolderItem : public BAMediaItem {
 public:
  FolderItem(std::string id, std::string title, BAItemType type = BAItemType::container,
             std::optional<std::string> itemClass = std::nullopt, std::optional<std::string> duration = std::nullopt,
             std::optional<graphics::Size> resolution = std::nullopt);

  void setId(std::string id) { id_ = std::move(id); }
  void setTitle(std::string title) { title_ = std::move(title); }
  void setType(BAItemType type) { type_ = type; }
  void setItemClass(std::optional<std::string> itemClass) { itemClass_ = std::move(itemClass); }
  void setDuration(std::optional<std::string> duration) { duration_ = std::move(duration); }
  void setResolution(std::optional<graphics::Size> resolution) { resolution_ = resolution; }

  std::string id() const override { return id_; }
  std::string title() const override { return title_; }
  BAItemType type() const override { return type_; }
  std::optional<std::string> itemClass() const override { return itemClass_; }
  std::optional<std::string> duration() const override { return duration_; }
  std::optional<graphics::Size> resolution() const override { return resolution_; }

  void loadThumbnail(const ui::ImageViewPtr& imageView, graphics::Size size) override;
  void loadPreviewImage(const ui::ImageViewPtr& imageView, const PreviewOptionPtr& option, ProgressHandler progress,
                        ImageCompletion completion) override;
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  void cancelPreparation() override {}
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

 private:
  std::string id_;
  std::string title_;
  BAItemType type_;
  std::optional<std::string> itemClass_;
  std::optional<std::string> duration_;
  std::optional<graphics::Size> resolution_;
};
