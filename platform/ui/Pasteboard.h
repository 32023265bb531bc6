#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ui {

// The clipboard that copy and paste in text fields and text views use. The general pasteboard is
// an in-memory one until the display layer installs the desktop's clipboard; tests keep the
// in-memory one. Main thread only.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The text on the pasteboard; absent when it holds none.
  virtual std::optional<std::string> string() const = 0;
  virtual void setString(const std::string& text) = 0;

  static Pasteboard& general();
  // Installs `pasteboard` as the general one; null brings back a fresh in-memory one.
  static void setGeneral(std::shared_ptr<Pasteboard> pasteboard);
};

// A pasteboard that lives in the process, for headless runs and tests.
class MemoryPasteboard : public Pasteboard {
 public:
  std::optional<std::string> string() const override { return text_; }
  void setString(const std::string& text) override { text_ = text; }

 private:
  std::optional<std::string> text_;
};

}  // namespace ui
