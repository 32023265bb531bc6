#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/model/BADevice.h"
#include "app/model/BAMediaItem.h"

// A browsable source: a media server, the computer's library, the demo files.
class BABrowsing : public BADevice {
 public:
  // Called on the main thread with the container, the first index the page answers, the children
  // and whether a page was delivered.
  using BrowseCallback = std::function<void(const BAMediaItemPtr& container, int firstIndex,
                                            const std::vector<BAMediaItemPtr>& children, bool success)>;

  virtual BAMediaItemPtr rootItem() const = 0;
  virtual bool isHearthbox() const = 0;
  virtual bool isDLNAServer() const = 0;
  // Fetches one page of the container's children. A source may ignore the range (and answer with
  // everything from index 0), and a source without children may never call back.
  virtual void browser(const BAMediaItemPtr& container, int firstIndex, int maxResults, BrowseCallback callback) = 0;
  virtual void cancelBrowse() = 0;
};

using BABrowsingPtr = std::shared_ptr<BABrowsing>;
