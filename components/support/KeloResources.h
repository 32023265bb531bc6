#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"

// The framework's own resource bundle: its interface files' images and its string tables.
const foundation::Bundle& keloBundle();
// The text of `key` in the framework's `table` for the preferred languages, else in its base
// localization; the key itself when neither has it.
std::string keloString(const std::string& key, const std::string& table);
// An image of the framework's bundle by name; absent when it has none of that name.
std::optional<graphics::Image> keloImage(const std::string& name);
