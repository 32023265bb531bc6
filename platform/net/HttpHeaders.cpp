/*
 * Keeps header fields as a list in the order they were added, where a name may occur more than
 * once. Names are compared without regard to case.
 */
#include "platform/net/HttpHeaders.h"

#include "platform/foundation/Text.h"

#include <algorithm>

namespace net {

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
  return foundation::equalsIgnoringCase(a, b);
}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// The first match keeps its place and spelling and takes the new value; later matches are erased.
// Without a match the field goes to the end.
void HttpHeaders::set(std::string_view name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  fields_.erase(
      std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
      fields_.end());
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return namesEqual(f.first, name); });
}

// Returns a copy of the first match; nullopt tells a missing field from an empty one.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const Field& field : fields_) {
    if (namesEqual(field.first, name)) return field.second;
  }
  return std::nullopt;
}

}  // namespace net
