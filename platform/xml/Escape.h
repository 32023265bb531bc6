#pragma once

#include <string>
#include <string_view>

namespace xml {

// The text with & < > " ' replaced by their predefined entities, fit for element text and for
// attribute values in either quote style. Escape raw text exactly once, where it enters XML.
std::string escape(std::string_view text);

}  // namespace xml
