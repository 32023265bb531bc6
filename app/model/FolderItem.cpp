/*
 * Implements a media item that has no media of its own. Requests with a completion call it before
 * they return, so callers must be ready for it to run inside their own call. An empty completion
 * is skipped.
 */
#include "app/model/FolderItem.h"

#include "app/model/URLHelper.h"

FolderItem::FolderItem(std::string id, std::string title, BAItemType type, std::optional<std::string> itemClass,
                       std::optional<std::string> duration, std::optional<graphics::Size> resolution)
    : StoredItem(std::move(id), std::move(title), type, std::move(itemClass), std::move(duration), resolution) {}

PictureRequest FolderItem::loadThumbnail(graphics::Size, ImageCompletion completion) {
  // The one picture a folder has is the shared default image; the requested size is ignored.
  if (completion) completion(URLHelper::defaultFolderImage());
  return {};
}

PictureRequest FolderItem::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) {
  if (completion) completion(std::nullopt);
  return {};
}

void FolderItem::prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion completion) {
  // Reports success because there is nothing to prepare; the absent URL and data come from the
  // later calls.
  if (completion) completion(true);
}

void FolderItem::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  if (completion) completion(std::nullopt, nullptr);
}

void FolderItem::getData(const PreviewOptionPtr&, DataCompletion completion) {
  if (completion) completion(nullptr);
}

UPnPMediaInfoPtr FolderItem::makeUPnPMediaInfo(const PreviewOptionPtr&, const foundation::Url&) { return nullptr; }

std::optional<cast::MediaInformation> FolderItem::makeCastMediaInfo(const PreviewOptionPtr&, const foundation::Url&) {
  return std::nullopt;
}
