/*
 * Answers media requests with one fixed picture and keeps no state of its own between calls.
 * Making media info registers the item and puts the resulting URL into the UPnP or cast
 * description, and getData then supplies the JPEG bytes. Thumbnails and previews get the bare
 * logo, without the notice that getData draws on it.
 */
#include "app/model/LogoItem.h"

#include "app/model/CastMediaInformation.h"
#include "app/model/DIDLWriter.h"
#include "app/model/TextOnImage.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"

namespace {

constexpr const char* kLogoImage = "BMA_Logo";
constexpr double kNoticeFontSize = 36;
constexpr double kNoticeYOffset = 100;
constexpr double kJpegQuality = 0.6;

}  // namespace

LogoItem::LogoItem() : StoredItem("transcoding", localizedString("Transcoding"), BAItemType::imageItem) {}

PictureRequest LogoItem::loadThumbnail(graphics::Size, ImageCompletion completion) {
  // The completion runs before this returns, so the returned request is empty: there is nothing
  // left to cancel.
  if (completion) completion(graphics::Image::named(kLogoImage));
  return {};
}

PictureRequest LogoItem::loadPreviewImage(const PreviewOptionPtr&, ProgressHandler, ImageCompletion completion) {
  if (completion) completion(graphics::Image::named(kLogoImage));
  return {};
}

void LogoItem::prepare(const PreviewOptionPtr&, PrepareProgress, PrepareCompletion completion) {
  if (completion) completion(true);
}

void LogoItem::getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion completion) {
  // Completes with no URL, as the picture with its notice exists only as the bytes getData makes.
  if (completion) completion(std::nullopt, nullptr);
}

void LogoItem::getData(const PreviewOptionPtr&, DataCompletion completion) {
  if (!completion) return;
  auto logo = graphics::Image::named(kLogoImage);
  if (!logo) {
    // Null reports the failure; the check has to come before textOnImage, which is given the
    // dereferenced logo.
    completion(nullptr);
    return;
  }
  auto picture = textOnImage(localizedString("converting_please_wait_a_moment"), kNoticeFontSize, 0, kNoticeYOffset,
                             *logo);
  auto jpeg = picture.jpegData(kJpegQuality);
  completion(jpeg ? foundation::ByteSource::fromBytes(std::move(*jpeg)) : nullptr);
}

std::string LogoItem::registerAndResolve(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  // A null option is registered as a default PreviewOption.
  auto path = URLHelper::registerServedItem(shared_from_this(), option ? *option : PreviewOption());
  // A registered path is "/<UUID>.<ext>": always a valid reference.
  auto url = localBaseUrl.resolve(path);
  // The fallback drops the path's leading slash, so a base ending in "/" joined with "/X.jpg" gets
  // one slash, not two.
  return url ? url->absoluteString() : localBaseUrl.absoluteString() + path.substr(1);
}

UPnPMediaInfoPtr LogoItem::makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) {
  auto url = registerAndResolve(option, localBaseUrl);
  // The type stated here and in makeCastMediaInfo has to stay the one getData encodes.
  auto metadata = makeDIDLMetadata(id(), "object.item.imageItem", title(), "image/jpeg", "*", url, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  return std::make_shared<UPnPMediaInfo>(url, metadata);
}

std::optional<cast::MediaInformation> LogoItem::makeCastMediaInfo(const PreviewOptionPtr& option,
                                                                  const foundation::Url& localBaseUrl) {
  auto url = registerAndResolve(option, localBaseUrl);
  return makeCastMediaInformation(url, cast::StreamType::buffered, "image/jpeg", cast::MetadataType::photo,
                                  localizedString("Transcoding"), 0);
}
