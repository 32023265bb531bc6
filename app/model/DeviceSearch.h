#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BADevice.h"
#include "app/model/BARenderControl.h"
#include "app/model/MediaNode.h"

// Searches over the registry's lists and over browse nodes: the index of the first match, or
// absent. Ids are compared exactly; null entries never match. Main thread, like the lists.

// The device whose `id` is `id`.
std::optional<size_t> firstIndexOfDevice(const std::vector<BADevicePtr>& list, const std::string& id);

// The renderer whose `id` is `id`.
std::optional<size_t> firstIndexOfRenderer(const std::vector<BARenderControlPtr>& list, const std::string& id);

// The node whose item has the same `id` as `node`'s item; absent for a null node.
std::optional<size_t> firstIndexOfNode(const std::vector<MediaNodePtr>& list, const MediaNodePtr& node);
