#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/BARenderDelegate.h"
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

// What a renderer reports to its delegate, in order. Called on the main queue.
class RenderRecorder : public BARenderDelegate {
 public:
  struct StateReport {
    std::string rendererId;
    std::optional<std::string> itemId;
    BARenderState state;
    int code;
  };

  void positionChanged(double seconds) override { positions.push_back(seconds); }
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override {
    states.push_back({rendererId, itemId, state, code});
    if (onState) onState(state);
  }
  void durationAvailable(double seconds) override { durations.push_back(seconds); }

  // Whether `state` was reported at or after report number `from`.
  bool reported(BARenderState state, std::size_t from = 0) const {
    return std::any_of(states.begin() + static_cast<std::ptrdiff_t>(std::min(from, states.size())), states.end(),
                       [&](const StateReport& report) { return report.state == state; });
  }
  // "loading playing stopped", from report number `from` on, for failure messages.
  std::string history(std::size_t from = 0) const {
    std::string text;
    for (std::size_t i = std::min(from, states.size()); i < states.size(); ++i)
      text += std::string(text.empty() ? "" : " ") + stateName(states[i].state);
    return text.empty() ? "(none)" : text;
  }

  std::vector<StateReport> states;
  std::vector<double> positions;
  std::vector<double> durations;
  // Runs after each state report is recorded.
  std::function<void(BARenderState)> onState;
};

}  // namespace peertest
