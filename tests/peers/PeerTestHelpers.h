#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <utility>

#include "app/model/BARenderState.h"
#include "app/model/LocalFileItem.h"

namespace peertest {

// UPnP peers spell uuids in lower case; the app's own uuids are upper case.
inline std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

inline const char* stateName(BARenderState state) {
  switch (state) {
    case BARenderState::interrupted: return "interrupted";
    case BARenderState::stopped: return "stopped";
    case BARenderState::paused: return "paused";
    case BARenderState::playing: return "playing";
    case BARenderState::loading: return "loading";
    case BARenderState::fileError: return "fileError";
  }
  return "?";
}

// A local file that counts the server's requests for its bytes (one per GET a peer makes).
class CountingFileItem : public LocalFileItem {
 public:
  using LocalFileItem::LocalFileItem;

  void getData(const PreviewOptionPtr& option, DataCompletion completion) override {
    ++dataCalls;
    LocalFileItem::getData(option, std::move(completion));
  }

  std::atomic<int> dataCalls{0};
};

}  // namespace peertest
