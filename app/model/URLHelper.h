#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BAMediaItem.h"
#include "app/model/PreviewOption.h"
#include "platform/graphics/Image.h"

// The table of items that renderers may fetch from the local HTTP server, and the rules that go
// with a served entry. Every item handed to a renderer registers itself under a fresh path
// ("/" + a new UUID + "." + extension); the server looks each request up here. Entries stay until
// the table is emptied (at launch, when the preview screen opens, at termination).
//
// Thread-safe: registration and emptying run on the main queue, lookups on the HTTP server's
// connection queue; one lock serialises every access.
class URLHelper {
 public:
  struct ServedEntry {
    BAMediaItemPtr item;
    PreviewOptionPtr option;  // a private copy taken at registration; never changed afterwards
  };

  // Stores the item with a copy of the option under a new path and returns the path.
  static std::string registerServedItem(const BAMediaItemPtr& item, const PreviewOption& option);
  // Registers the item and gives the absolute URL a renderer fetches it from: the path resolved
  // against `localBaseUrl` ("http://<address>:<port>/"). Absent, with a log line, when the two do
  // not make a URL.
  static std::optional<std::string> servedUrl(const BAMediaItemPtr& item, const PreviewOption& option,
                                              const foundation::Url& localBaseUrl);
  // The entry of a path (exact, case-sensitive match), or absent.
  static std::optional<ServedEntry> servedItem(const std::string& path);
  static void clearServedItems();
  static size_t servedItemCount();

  // The extension of an item's served path: what the item will be served as for this option.
  static std::string mediaExtension(const PreviewOption& option, const BAMediaItem& item);

  // The DLNA response headers of a served entry: exactly "SERVER", "CONTENTFEATURES.DLNA.ORG",
  // "TRANSFERMODE.DLNA.ORG" and "CONTENT-TYPE", chosen by the item's type and served extension (an
  // audio item that knows the form of what it serves names its type itself). A picture's DLNA
  // profile goes by `pictureSize`, the size of the JPEG served (`jpegProfile`); JPEG_LRG when it is
  // not known.
  static std::map<std::string, std::string> httpHeaders(const PreviewOption& option, const BAMediaItem& item,
                                                        std::optional<graphics::Size> pictureSize = std::nullopt);
  // DLNA's JPEG profile of a picture of `pixels`: "JPEG_SM" up to 640x480, "JPEG_MED" up to
  // 1024x768, "JPEG_LRG" up to 4096x4096; absent for a larger one, which no JPEG profile covers.
  static std::optional<std::string> jpegProfile(graphics::Size pixels);

  // The local identifiers of the phone's time-lapse videos, replaced whole by the library source
  // each time it lists the videos; readers see the old or the new list, never a mix.
  static void setTimelapseAssetIds(std::vector<std::string> ids);
  static std::vector<std::string> timelapseAssetIds();
  // Whether the item's id is one of the time-lapse ids.
  static bool isTimelapse(const BAMediaItem& item);

  // The language of the maker's web pages for this user: an index 0...19 from the first preferred
  // language and the region, and its three-letter page code ("enu", "deu", ...).
  static int webLanguage();
  static std::string webLanguageCode();

  // The shared default images, loaded once on first use: "albumIcon", "Thumb_Music_Default",
  // "Thumb_Folder".
  static std::optional<graphics::Image> defaultAlbumImage();
  static std::optional<graphics::Image> defaultMusicImage();
  static std::optional<graphics::Image> defaultFolderImage();
};

// The extension of a file name as file systems show it: the text after the last "." of the last
// path component, case kept; empty when there is none.
std::string filePathExtension(const std::string& name);
