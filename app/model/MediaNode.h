#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BABrowsing.h"
#include "app/model/BAMediaItem.h"
#include "app/model/PictureRequest.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Geometry.h"

// What changed in a node's children. The node always reports both lists absent, which screens
// take as "reload everything"; no MediaChanged at all means nothing changed.
class MediaChanged {
 public:
  std::optional<std::vector<int>> addedIndexs;
  std::optional<std::vector<int>> removedIndexs;
};

using MediaChangedPtr = std::shared_ptr<MediaChanged>;

class MediaNode;
using MediaNodePtr = std::shared_ptr<MediaNode>;

// One node of the browse tree: an item, the source it came from, and the children loaded from
// that source page by page. Roots are cached by the registry, children are made by their parent,
// screens own the nodes they show.
//
// Threads: main thread only. The source's browse answers are expected on the main thread; the
// one-shot callbacks run there, either inside the call that started the load (a source that
// answers at once, or a loaded node asked for its first page) or later from the main queue.
// Delayed work and browse answers hold the node weakly: once the node is gone, or after `reset`,
// late answers are dropped.
class MediaNode : public std::enable_shared_from_this<MediaNode> {
  struct Token {};

 public:
  // Called with the reporting node and the change, or null when nothing changed. Cleared before
  // it is called, so it may install the next callback.
  using Callback = std::function<void(const MediaNodePtr& node, const MediaChangedPtr& changed)>;

  static constexpr int kPageSize = 50;
  static constexpr double kRetryDelaySeconds = 1.0;

  // `item` and `browsing` must not be null.
  static MediaNodePtr make(BAMediaItemPtr item, BABrowsingPtr browsing);
  MediaNode(Token, BAMediaItemPtr item, BABrowsingPtr browsing);
  MediaNode(const MediaNode&) = delete;
  MediaNode& operator=(const MediaNode&) = delete;

  BAMediaItemPtr item;
  BABrowsingPtr browsing;
  bool isLoaded = false;               // a first page has been received successfully
  bool isLoading = false;              // a browse request is outstanding (screens may clear it before reloading)
  std::vector<MediaNodePtr> children;  // in source order
  // Where the next page starts in the source: the entries the loaded pages covered, which can be
  // more than the children when the source left out entries the app cannot show.
  int nextIndex = 0;
  Callback callback;  // one-shot: called once when the outstanding load ends
  int maxResults = kPageSize;
  int retryTimes = 1;                // retries after a failed page
  int retryCount = 0;                // retries made for the current request
  MediaNodePtr subItemForThumbnail;  // the first child, fetched only to borrow its thumbnail
  Callback subThumbnailCallback;     // one-shot: runs when the borrowed-thumbnail fetch ends
  bool isSubThumbnailLoading = false;
  bool isSwitched = false;   // kept for the screens; the node never reads it
  bool isMusicItem = false;  // the node lies under a music container

  // Loads one page of children starting at `firstIndex` (0, or `nextIndex` for the page after the
  // loaded ones) and reports through `callback`. A loaded
  // node asked for index 0 reports "no change" at once without asking the source; a call while a
  // load runs sends nothing (the running load reports).
  void loadChildren(int firstIndex = 0);

  // Stops the running load and borrowed-thumbnail fetch (their answers are dropped). Children,
  // `isLoaded` and the callbacks stay.
  void reset(bool recursive);

  // A flat group: a collection whose children are shown as one list rather than as folders.
  bool isGroup() const;

  // The entries a list or grid of this node shows: its children, or with `sections` the children
  // of each child.
  size_t shownCount(bool sections) const;

  // The item's class word equals `itemClass` ignoring letter case; false without a class word.
  bool itemClassMatches(const std::string& itemClass) const;

  // The item's "h:m:s" duration in seconds; 0 without one.
  double durationInSeconds() const;

  // Answers the item's thumbnail for a cell as the item does (BAMediaItem::loadThumbnail); `size`
  // is in pixels. A PC-server container without a thumbnail of its own borrows its first child's.
  PictureRequest loadThumbnail(graphics::Size size, BAMediaItem::ImageCompletion completion);

  // Answers the first child's thumbnail, fetching that one child if nothing is known yet.
  // Containers only: other nodes never answer. Cancelling the request before the fetch answers
  // drops it, and the child's thumbnail is then not asked for.
  PictureRequest loadSubThumbnail(graphics::Size size, BAMediaItem::ImageCompletion completion);

  // Has the item produce its preview image for the current settings; `completion` gets it from
  // the main queue, never before the call returns, and is not called when no image comes.
  PictureRequest loadPreviewImage(BAMediaItem::ImageCompletion completion);

 private:
  void sendBrowse(int firstIndex);
  void pageArrived(int firstIndex, const std::vector<BAMediaItemPtr>& items, bool success, int returned);
  bool mergeFirstPage(const std::vector<BAMediaItemPtr>& items);
  // Whether the children lie under a music container; asked once per page, not per child.
  bool childrenAreMusic() const;
  MediaNodePtr makeChild(const BAMediaItemPtr& childItem, bool music) const;
  void endLoad(bool changed);
  void subItemArrived(const std::vector<BAMediaItemPtr>& items, bool success);
  // A borrowed-thumbnail request that may wait for the one-child fetch.
  struct SubThumbnail;
  void showSubThumbnail(const std::shared_ptr<SubThumbnail>& request);

  // Each browse request and each borrowed-thumbnail fetch gets a number; an answer whose number is
  // no longer current was cancelled or superseded.
  uint64_t loadGeneration_ = 0;
  uint64_t subThumbnailGeneration_ = 0;
  dispatch::WorkItemPtr retryItem_;
};
