#pragma once

#include <optional>
#include <string>

#include "platform/ui/Pasteboard.h"

namespace display {

// The desktop's clipboard as the general pasteboard; display::Application installs it. Needs the
// Qt application object. Main thread only.
class QtPasteboard : public ui::Pasteboard {
 public:
  std::optional<std::string> string() const override;
  void setString(const std::string& text) override;
};

}  // namespace display
