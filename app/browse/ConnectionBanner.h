#pragma once

#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The notice a media server's screens lay over their content while no server is on the network or
// the connection to theirs is lost: the Wi-Fi icon over a centred text, on the screen's background.
// The server library and the folder screens of a server show the same one. The screen places the
// banner's view; the icon and the text are placed inside it. Main thread only.
class ConnectionBanner {
 public:
  static constexpr double height = 120;

  // The text while no media server is on the network.
  static std::string noServerText();
  // The text for a lost server, named in it.
  static std::string lostText(const std::string& serverName);

  // Makes the views, hidden.
  ConnectionBanner();

  const ui::ViewPtr& view() const { return view_; }
  const ui::ImageViewPtr& image() const { return image_; }
  const ui::LabelPtr& label() const { return label_; }
  bool isShown() const { return !view_->isHidden(); }

  // Shows `text` above everything else of the banner's superview (the content and its spinner).
  void show(const std::string& text);
  void hide();

 private:
  ui::ViewPtr view_;
  ui::ImageViewPtr image_;
  ui::LabelPtr label_;
};
