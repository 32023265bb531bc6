#pragma once

#include <optional>
#include <string>

#include "components/KeloAccount/KeloBundle.h"
#include "platform/graphics/Image.h"

// The text of `key` in the framework's `table` for the preferred languages, else in its base
// localization; the key itself when neither has it.
std::string keloString(const std::string& key, const std::string& table);
// An image of the framework's bundle by name; absent when it has none of that name.
std::optional<graphics::Image> keloImage(const std::string& name);
