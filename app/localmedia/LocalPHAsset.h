#pragma once

#include "app/localmedia/VideoExportSession.h"
#include "app/model/Atomic.h"
#include "app/model/BAMediaItem.h"
#include "app/model/ConvertedVideos.h"
#include "platform/foundation/Url.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PhotoAsset.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {
class PhotoAssetList;
class PhotoLibrary;
}  // namespace media

// One photo or video of this computer's photo library as a media item. Renderers get photos as
// JPEG made for the option, and videos as the library's own file or, when the option asks for
// conversion, as the run's converted file for the item and the option's conversion settings
// (ConvertedVideos; read by range in both cases).
//
// Make one with std::make_shared, or a listing's worth with `itemsOf`: descriptions register an
// item in the served-item table.
// Threads: everything but `getData` and `getPreviewUrl` is called on the main thread. Thumbnails,
// preview images, `prepare`'s progress and completion and `getPreviewUrl`'s completion arrive on
// the main queue. `getData` runs on the HTTP server's connection queue: a video's answer comes
// before it returns; a photo's JPEG is made on the served pictures' queue (ServedPictures) and
// posted to the main queue.
class LocalPHAsset : public BAMediaItem, public std::enable_shared_from_this<LocalPHAsset> {
 public:
  LocalPHAsset(media::PhotoAsset asset, std::shared_ptr<media::PhotoLibrary> library);
  ~LocalPHAsset() override;

  // One item per asset of `list`, in its order. A browse makes one item per file of a library, so
  // these are made together in one block that also keeps the list: each item reads its asset from
  // the list, and the block goes when the last of its items is let go. Such an item has no
  // reference of its own: only the references handed out here keep it (not shared_from_this).
  static std::vector<BAMediaItemPtr> itemsOf(std::shared_ptr<const media::PhotoAssetList> list,
                                             std::shared_ptr<media::PhotoLibrary> library);

  media::PhotoAsset asset() const;
  // Whether the library's file is still there (the user may delete it while its page is open).
  bool fileExists() const;

  std::string id() const override;
  // The file name with its extension.
  std::string title() const override;
  BAItemType type() const override;
  std::optional<std::string> itemClass() const override { return std::nullopt; }
  // Always present; a photo, or a video whose length is unknown, gives "00:00".
  std::optional<std::string> duration() const override;
  // Pixels as displayed; absent when the file cannot be read.
  std::optional<graphics::Size> resolution() const override;
  // At once when the library read the file before; else the file is read on a background queue.
  void loadDuration(std::function<void(std::optional<std::string>)> completion) override;

  // Answers the default picture at once and the thumbnail when the library has made it.
  PictureRequest loadThumbnail(graphics::Size size, ImageCompletion completion) override;
  // A picture of about screen size; the option is not used.
  PictureRequest loadPreviewImage(const PreviewOptionPtr& option, ProgressHandler progress,
                                  ImageCompletion completion) override;
  // Photos: ready at once. Videos: the option's transcoding becomes On or Off as decided by
  // `needsTranscoding`, once what the file holds was read off the main queue (unless the option
  // says On): `prepare` returns at once, and a file that gives no answer within `kLookDeadline`
  // is taken as one a TV cannot play as it is (said in the log). A video that needs conversion
  // and was converted with the same settings earlier in the run is ready at once; one whose
  // conversion is under way (for any item of the same asset) waits for it; any other is
  // converted. While it waits, progress is reported (0 at the start, then once a second), and the
  // end 0.3 s after the conversion's end: success only when the file is complete.
  void prepare(const PreviewOptionPtr& option, PrepareProgress progress, PrepareCompletion completion) override;
  // A preparation cancelled (or replaced by a new one) while the video is still being fetched
  // completes with false once the fetch ends; one cancelled during its conversion reports nothing
  // more, and the conversion stops (leaving no file) unless another preparation waits for it. A
  // preparation replaced during its conversion completes with false.
  void cancelPreparation() override;
  // A video's library file (never a player item); nothing for a photo.
  void getPreviewUrl(const PreviewOptionPtr& option, PreviewUrlCompletion completion) override;
  // A photo: JPEG of the picture, turned, cut and fitted for the option (never enlarged), decoded
  // no larger than that needs, made once per file version and option (ServedPictures). A video with
  // transcoding Auto or On: the converted file, null when there is none; Off: the library file.
  void getData(const PreviewOptionPtr& option, DataCompletion completion) override;
  // A photo's bytes are made on a queue of their own.
  bool makesDataLater(const PreviewOption& option) const override;
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr& option, const foundation::Url& localBaseUrl) override;
  std::optional<cast::MediaInformation> makeCastMediaInfo(const PreviewOptionPtr& option,
                                                          const foundation::Url& localBaseUrl) override;

  // What is served under the option: "image/jpeg" for photos; for videos "video/mp4" when
  // converted, else the type of the container the file holds ("video/quicktime",
  // "video/x-matroska", ...), by its name's extension when the file cannot be read.
  std::string mimeType(const PreviewOption& option) const;
  // A video's served path ends in "mp4" when converted, else in the file's own extension; its
  // Content-Type is `mimeType`. Photos: absent (the served-item table's rule).
  std::optional<ServedForm> servedForm(const PreviewOption& option) const override;
  // Off: no; On: yes. Auto: yes for a file that is not MOV/MP4/M4V unless it holds a container
  // the renderer's sink list names, for a turned option, for a portrait video when the option asks
  // portrait videos to be converted, for a video a TV cannot be expected to play as it is stored
  // (`whyTVsCannotPlay`), and for a file that gave no answer in time; a "no" sets the option's
  // transcoding to Off. Reads the file once per version of it, on the calling thread, unless a
  // preparation has read it already.
  bool needsTranscoding(PreviewOption& option) const;
  // How long a preparation waits for what the file holds: far above a large file's 0.5 s on a busy
  // machine or a slow network share, and short enough that a hung mount only delays the start.
  static constexpr double kLookDeadline = 10;
  // What the converted file depends on under `option`: the asset's file as it is now, the quality,
  // the turn and whether the video is a time-lapse. Any thread.
  ConvertedVideos::Key conversionKey(const PreviewOption& option) const;
  // The finished converted file for `option`, if the run has one. Any thread.
  std::optional<std::filesystem::path> convertedFile(const PreviewOption& option) const;
  // Whether the library lists this video as a time-lapse.
  bool isTimelapse() const;

 private:
  // What the video's file holds, as read for one version of it.
  struct Held {
    std::optional<media::MediaInfo> info;  // absent: not a file FFmpeg reads, or no answer
    bool answered = true;                  // false: the file gave no answer within kLookDeadline
  };
  // A read of the file off the main queue, and the preparations waiting for it.
  struct Look;
  // What a preparation or serving of the item needs; made on first use, as few of a listing's
  // items are ever prepared or served.
  struct Session {
    std::mutex mutex;  // guards videoUrl and what the file holds: written and read on any thread
    std::optional<foundation::Url> videoUrl;
    std::string heldVersion;  // the file version `heldFile` was read from
    Held heldFile;
    // The read under way, for the version it reads; main queue only.
    std::shared_ptr<Look> look;
    Atomic<bool> cancel{false};
    // The current preparation's hold on its converted file, and its completion while it waits for
    // a conversion; main queue only.
    ConvertedVideos::TicketPtr ticket;
    PrepareCompletion converting;
    // Counts preparations and cancellations, so that a fetch that ends after either knows it no
    // longer belongs to the current request; main queue only.
    uint64_t request = 0;
  };
  // Any thread.
  Session& session() const;

  // What the items of one list share: the list and the library; for items made together, the
  // block they are made in.
  struct Shared;
  struct Block;
  LocalPHAsset(const Shared* shared, size_t position, bool inBlock);
  // The item as a reference that keeps it, and a weak one: through its block for the items made
  // together (they have no reference of their own), else its own.
  std::shared_ptr<LocalPHAsset> self();
  std::weak_ptr<LocalPHAsset> weakSelf();

  bool isPhoto() const;
  std::string_view fileName() const;
  std::optional<media::PhotoAssetDetails> details() const;
  // What the video's file holds, read once per version of the file. Any thread.
  Held held() const;
  // Runs `then` on the main queue with what the file holds, for its version now: at once when it
  // was read, else after a read on a background queue (joined by later calls for the same version)
  // or at its deadline. Main queue.
  void lookInside(std::function<void(const Held&)> then);
  void lookEnded(const std::shared_ptr<Look>& look, std::optional<media::MediaInfo> info, bool answered);
  // The part of `prepare` after the read, which decides with what it found. Main queue.
  void prepareDecided(uint64_t request, const PreviewOptionPtr& option, const Held& inside, PrepareProgress progress,
                      PrepareCompletion completion);
  // `needsTranscoding` under Auto, with what the file holds.
  bool autoNeedsTranscoding(PreviewOption& option, const Held& inside) const;
  // The file as it is now: its path, size and modification time.
  std::string fileVersion() const;
  // The bytes served under the option, when known without making them: the library's file or the
  // finished converted file; absent for a photo (re-encoded on request).
  std::optional<uint64_t> servedSize(const PreviewOption& option) const;
  // Uses the converted file of the current preparation's ticket, joins its conversion under way or
  // starts converting `source`; `completion` runs on the main queue 0.3 s after the end, unless
  // the preparation is cancelled or replaced first. Main queue.
  void transcode(const PreviewOptionPtr& option, const std::filesystem::path& source, PrepareProgress progress,
                 PrepareCompletion completion);
  // Starts converting `source` into `output` for the table of converted videos.
  ConvertedVideos::Conversion startConversion(const PreviewOption& option, const std::filesystem::path& source,
                                              const std::filesystem::path& output,
                                              std::function<void(bool)> ended) const;
  // Reports the progress of the conversion `ticket` waits for once a second on the main queue,
  // while it is the current preparation's.
  void pollTranscodeProgress(PrepareProgress progress, const ConvertedVideos::TicketPtr& ticket);
  void loadImageData(const PreviewOption& option, DataCompletion completion);
  // The JPEG a TV is sent of the photo under `option`; null when the picture cannot be read. Any
  // thread.
  foundation::ByteSourcePtr makeJpeg(const PreviewOption& option) const;
  // What the JPEG of the photo under `option` is made of: the file (device, inode, size and
  // modification time) and what the option asks of it.
  std::string pictureKey(const PreviewOption& option) const;
  void loadVideoData(const PreviewOption& option, DataCompletion completion);
  // The library's file of the video, found once and then kept.
  std::optional<std::filesystem::path> videoFile();

  const Shared* const shared_;  // owned unless `inBlock_`
  const uint32_t position_;
  const bool inBlock_;
  mutable std::atomic<Session*> session_{nullptr};  // owned; set once
};

using LocalPHAssetPtr = std::shared_ptr<LocalPHAsset>;

// Why a TV cannot be expected to play a video file as it is stored ("hevc yuv420p10le", "turned 90
// degrees", "held in avi"), or absent when it can: an MP4 or QuickTime file, or a file of another
// container whose type the renderer's sink protocolInfo list (`sinkList`) names (video/x-matroska,
// video/webm, ...; `extension`, the file name's, tells WebM from Matroska), whose first video
// stream is upright H.264 with 8-bit 4:2:0 pixels, or HEVC with 8-bit 4:2:0 pixels when the sink
// list names HEVC. Pure.
std::optional<std::string> whyTVsCannotPlay(const media::MediaInfo& held, std::string_view extension,
                                            std::string_view sinkList);
