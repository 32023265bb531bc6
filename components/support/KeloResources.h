#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"

// The framework's own resource bundle: its interface files' images and its string tables.
foundation::Bundle& keloBundle();
// An image of the framework's bundle by name; absent when it has none of that name.
std::optional<graphics::Image> keloImage(const std::string& name);
