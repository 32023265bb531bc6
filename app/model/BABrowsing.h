#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/model/BADevice.h"
#include "app/model/BAMediaItem.h"

// A browsable source: a media server, the computer's library, the demo files.
class BABrowsing : public BADevice {
 public:
  // Called on the main thread with the container, the first index the page answers, the children,
  // whether a page was delivered and how many of the source's entries the page covered: a source
  // may leave out entries the app cannot show, so the next page starts at firstIndex + returned,
  // which can be more than the number of children received.
  using BrowseCallback =
      std::function<void(const BAMediaItemPtr& container, int firstIndex, const std::vector<BAMediaItemPtr>& children,
                         bool success, int returned)>;

  virtual BAMediaItemPtr rootItem() const = 0;
  virtual bool isHearthbox() const = 0;
  virtual bool isDLNAServer() const = 0;
  // Fetches one page of the container's children. A source may ignore the range (and answer with
  // everything from index 0), and a source without children may never call back.
  virtual void browser(const BAMediaItemPtr& container, int firstIndex, int maxResults, BrowseCallback callback) = 0;
  virtual void cancelBrowse() = 0;
};

using BABrowsingPtr = std::shared_ptr<BABrowsing>;
