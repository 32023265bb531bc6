#include "components/support/KeloResources.h"

foundation::Bundle& keloBundle() { return foundation::Bundle::main(); }

std::optional<graphics::Image> keloImage(const std::string& name) { return graphics::Image::named(name); }
