#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/StoredItem.h"

// The picture a renderer shows while a video is being converted: the app's logo with a
// "please wait" line, served by the local HTTP server as a JPEG. Always make it with
// std::make_shared: it registers itself in the served-item table.
class LogoItem : public StoredItem, public std::enable_shared_from_this<LogoItem> {
 public:
  // id "transcoding", the localized "Transcoding" as title, an image item.
  LogoItem();

  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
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
  std::string registerAndResolve(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl);
};
