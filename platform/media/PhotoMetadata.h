#pragma once

#include "platform/media/PhotoAsset.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace media {

// Reads the details of one photo or video from its file. JPEG and PNG headers are read directly
// from the file's head (one open, one fstat and one read in nearly every file; the picture is not
// decoded); other pictures are read by the decoder that shows them (their header where it tells
// the size), and videos are opened with FFmpeg without decoding when the container header says
// enough.
class PhotoMetadata {
 public:
  // Synchronous, on the calling thread (any thread; calls may overlap). Absent for a missing,
  // unreadable, damaged or unrecognised file. `modificationDate` stands in for a creation date
  // the file does not hold (absent: the file's own). `version`, when given, gets the version of
  // the file that was opened (also when its details could not be read), so that the caller needs
  // no look of its own.
  static std::optional<PhotoAssetDetails> read(const std::filesystem::path& path, PhotoAssetKind kind,
                                               std::optional<PhotoDate> modificationDate,
                                               std::optional<FileVersion>* version = nullptr);
  // As `read`, for the file `name` inside the folder open as `folderFd` whose path is
  // `folder`: a library's worth of files read folder by folder costs no walk of each whole path.
  // The whole path is put together only for a file FFmpeg has to open.
  static std::optional<PhotoAssetDetails> readAt(int folderFd, std::string_view folder, const char* name,
                                                 PhotoAssetKind kind, std::optional<PhotoDate> modificationDate,
                                                 std::optional<FileVersion>* version = nullptr);
};

}  // namespace media
