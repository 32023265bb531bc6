#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/streaming/SSDPDevice.h"
#include "tests/support/HttpFixtureServer.h"

namespace testsupport {

// The maker's PC media server as the app meets it, on loopback: a ContentDirectory that answers
// Browse from a tree the test gives, page by page as asked, with every video offered as the file
// and as converted copies (their protocolInfo carries "DLNA.ORG_CI=1"). Its record has the model
// name "Kelo Hearthbox", so the app browses it as the PC server. The server's threads answer; the
// test's thread builds the tree before the first browse.
class ScriptedHearthbox {
 public:
  struct Entry {
    std::string id;
    std::string title;
    std::string upnpClass;  // "object.container.Timeline", "object.item.videoItem", ...
  };

  ScriptedHearthbox();

  // The children of a container, in order.
  void set(const std::string& containerId, std::vector<Entry> children);
  // A record for the server with its ContentDirectory control URL.
  SSDPDevicePtr makeRecord(const std::string& uuid = "hearthbox-1", const std::string& name = "Study PC");
  // The Browse requests so far: object id and starting index.
  std::vector<std::pair<std::string, int>> browses() const;

  // Widths of the converted copies of every video, largest first.
  static constexpr int kConvertedWidths[] = {1920, 1280};

 private:
  FixtureResponse answer(const FixtureRequest& request);
  std::string didl(const std::vector<Entry>& entries) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Entry>> tree_;
  std::vector<std::pair<std::string, int>> browses_;
  // Last, so that it stops while the tree still lives.
  HttpFixtureServer server_;
};

}  // namespace testsupport
