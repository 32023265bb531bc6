#pragma once

#include "platform/foundation/Bundle.h"

// The framework's own resource bundle, "KeloComponents.bundle" in the app's resource folder: the
// framework's images (graphics::Image::named(name, keloBundle())) and string tables, kept apart
// from the app's. Follows a moved main bundle. Any thread.
const foundation::Bundle& keloBundle();
