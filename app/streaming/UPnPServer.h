#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/model/BABrowsing.h"
#include "app/streaming/RecordDevice.h"

// A UPnP media server on the network (the maker's PC server among them) as a browsable source:
// pages of a container's children come from ContentDirectory Browse, read from their DIDL-Lite.
// Main thread only: `browser` is called there and its callback runs there, one turn after the
// answer. Keeps no browse state; several requests may be outstanding and are answered in order.
class UPnPServer : public RecordDevice<BABrowsing> {
 public:
  explicit UPnPServer(SSDPDevicePtr device);

  BAMediaItemPtr rootItem() const override { return rootItem_; }
  // The maker's PC server: its model name is exactly that product's.
  bool isHearthbox() const override;
  bool isDLNAServer() const override;
  // `success` is false for a fault, an HTTP error, no answer, an answer without a Result and a
  // server without a ContentDirectory; a Result that is not DIDL-Lite is an empty page that failed
  // too. `returned` is the server's NumberReturned (or, when it sends none, the number of entries
  // before those the app cannot show were dropped): the next page starts that much further on.
  void browser(const BAMediaItemPtr& container, int firstIndex, int maxResults, BrowseCallback callback) override;
  // A request already sent runs to its end and calls back.
  void cancelBrowse() override {}

  // The items of a DIDL-Lite text that the app can show (containers, videos, songs, photos), in
  // document order; empty when the text is not a DIDL-Lite document.
  static std::vector<BAMediaItemPtr> parseDIDL(std::string_view text, bool isHearthbox);

  struct Page {
    std::vector<BAMediaItemPtr> items;
    int entries = 0;        // entries with an id, before filtering
    bool isDIDL = false;    // the text was a DIDL-Lite document
  };
  static Page parseDIDLPage(std::string_view text, bool isHearthbox);

 private:
  BAMediaItemPtr rootItem_;
};

using UPnPServerPtr = std::shared_ptr<UPnPServer>;
