/*
 * Finds the position of an entry by id in lists of shared pointers. The three searches share one
 * linear scan that skips null entries and hands the match test a reference.
 */
#include "app/model/DeviceSearch.h"

namespace {

template <typename List, typename Match>
std::optional<size_t> firstIndexWhere(const List& list, Match match) {
  for (size_t index = 0; index < list.size(); ++index) {
    if (list[index] && match(*list[index])) return index;
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> firstIndexOfDevice(const std::vector<BADevicePtr>& list, const std::string& id) {
  return firstIndexWhere(list, [&](const BADevice& device) { return device.id() == id; });
}

std::optional<size_t> firstIndexOfRenderer(const std::vector<BARenderControlPtr>& list, const std::string& id) {
  return firstIndexWhere(list, [&](const BARenderControl& renderer) { return renderer.id() == id; });
}

std::optional<size_t> firstIndexOfNode(const std::vector<MediaNodePtr>& list, const MediaNodePtr& node) {
  // Without an item there is no id to look for. Otherwise equal ids count, not equal pointers: in
  // [null, A, B, B], another node for B gives 2.
  if (!node || !node->item) return std::nullopt;
  auto id = node->item->id();
  return firstIndexWhere(list,
                         [&](const MediaNode& candidate) { return candidate.item && candidate.item->id() == id; });
}
