#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/BAMediaItem.h"

// The picture a renderer shows while a video is being converted: the app's logo with a
// "please wait" line, served by the local HTTP server as a JPEG. Always make it with
// std::make_shared: it registers itself in the served-item table.
class LogoItem : public BAMediaItem, public std::enable_shared_from_this<LogoItem> {
 public:
  // id "transcoding", the localized "Transcoding" as title, an image item.
  LogoItem();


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
  // The logo with the converting notice, as JPEG; the same picture for every option.
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

 private:
  std::string id_ = "transcoding";
  std::string title_;
  BAItemType type_ = BAItemType::imageItem;
  std::optional<std::string> itemClass_;
  std::optional<std::string> duration_;
  std::optional<graphics::Size> resolution_;

  std::string registerAndResolve(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl);
};
