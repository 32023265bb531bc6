#pragma once

#include <string>

namespace foundation {

// A new random (version 4) UUID from a cryptographically secure source, as upper-case text
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Aborts when the system has no secure randomness.
std::string makeUuid();

}  // namespace foundation
