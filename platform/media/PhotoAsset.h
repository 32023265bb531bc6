#pragma once

#include "platform/graphics/ImageOrientation.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace media {

using PhotoDate = std::chrono::system_clock::time_point;

// Raw values are the media-type codes the photo-library callers exchange (image 1, video 2).
enum class PhotoAssetKind { image = 1, video = 2 };

// Which version of a file something was read from: what a rewrite of the file changes.
struct FileVersion {
  uint64_t size = 0;
  PhotoDate modified;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// One photo or video of the library, as the folder walk finds it: nothing here needs the file to
// be opened. Plain value, safe to copy between threads.
struct PhotoAsset {
  // Stable across runs: the folder's role ("pictures" or "videos") and the path below it,
  // "pictures/2021/Trip/IMG_0001.JPG". Contains "/" characters.
  std::string id;
  PhotoAssetKind kind = PhotoAssetKind::image;
  std::string path;      // absolute file name (text: a listing makes tens of thousands)
  std::string fileName;  // "IMG_0001.JPG"
  // The file's version when it was looked at. A listing reads the folders alone (a library of
  // tens of thousands of files would cost a look at each), so its assets have none, unless
  // details were read for the listing; the library looks the file up when it needs it.
  std::optional<FileVersion> version;

  friend bool operator==(const PhotoAsset&, const PhotoAsset&) = default;
};

// What is read from inside the file, once per file version (then kept in the metadata cache).
struct PhotoAssetDetails {
  // As displayed: a picture stored on its side with an EXIF orientation, or a video with a
  // rotation, has its sides swapped here.
  int pixelWidth = 0;
  int pixelHeight = 0;
  double duration = 0;  // seconds; 0 for photos and for videos whose length is unknown
  // EXIF DateTimeOriginal, or the container's creation time; else the file's modification time.
  PhotoDate creationDate;
  // How the stored pixels are turned for display (EXIF orientation; a video's rotation).
  graphics::ImageOrientation orientation = graphics::ImageOrientation::up;

  friend bool operator==(const PhotoAssetDetails&, const PhotoAssetDetails&) = default;
};

// An album (a sub-folder of the library's folders, holding the files directly in it) or a moment
// (the assets created on one local calendar day).
struct PhotoAssetCollection {
  // Raw values are the collection-type codes of the callers (album 1, moment 3).
  enum class Type { album = 1, moment = 3 };

  // "album:pictures/2021/Trip" or "moment:2021-03-05"; stable across runs.
  std::string id;
  Type type = Type::album;
  // An album's path below its folder ("2021/Trip"); moments have none.
  std::optional<std::string> title;
  // The earliest and latest creation dates of its assets.
  PhotoDate startDate;
  PhotoDate endDate;
  size_t imageCount = 0;
  size_t videoCount = 0;
};

}  // namespace media
