#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Control.h"
#include "platform/ui/EdgeInsets.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace ui {

// A custom button shows exactly what it is given; a system button draws its title in its tint
// colour (tintColor()) unless given a colour, and dims the title while highlighted unless given a
// highlighted colour.
enum class ButtonType { custom, system };

// A push button with a title, an image and a background image per control state. A state without
// a value of its own shows the normal state's; highlighted and selected together fall back to
// selected first (so do other combinations with selected). The title and image are real subviews
// (titleLabel, imageView) that layoutSubviews places: the image left of the title, the pair placed
// in the content rectangle (the bounds inside contentEdgeInsets) by the content alignments. The
// image and title insets then move their part: by the inset at the edge it is aligned to, or by
// half the difference of opposite insets when centred. The background image is stretched to the
// bounds by the display layer. Main thread only; actions as for every control.
class Button : public Control {
 public:
  static constexpr graphics::Color systemTintColor = View::defaultTintColor;
  // A system button's title alpha while highlighted, and a highlighted image's brightness.
  static constexpr double highlightedTitleAlpha = 0.2;
  static constexpr double highlightedImageBrightness = 0.6;
  // An image of a disabled button is drawn at this alpha.
  static constexpr double disabledImageAlpha = 0.5;
  static constexpr double defaultFontSize = 15;

  explicit Button(ButtonType type = ButtonType::custom, const graphics::Rect& frame = {});
  static std::shared_ptr<Button> make(ButtonType type = ButtonType::custom, const graphics::Rect& frame = {}) {
    return std::make_shared<Button>(type, frame);
  }

  ButtonType buttonType() const { return type_; }

  // Setters store the value for exactly that state (nothing clears it); getters answer with the
  // fallback described above.
  void setTitle(std::optional<std::string> title, ControlState state);
  std::optional<std::string> title(ControlState state) const;
  // An attributed title wins over the plain one of the same lookup.
  void setAttributedTitle(std::optional<AttributedString> title, ControlState state);
  std::optional<AttributedString> attributedTitle(ControlState state) const;
  void setTitleColor(std::optional<graphics::Color> color, ControlState state);
  // The colour the title shows in that state (white for a custom button, the tint for a system
  // one, when none was set). A template image shows in the button's tint (its image view inherits
  // it).
  graphics::Color titleColor(ControlState state) const;
  void setImage(std::optional<graphics::Image> image, ControlState state);
  std::optional<graphics::Image> image(ControlState state) const;
  void setBackgroundImage(std::optional<graphics::Image> image, ControlState state);
  std::optional<graphics::Image> backgroundImage(ControlState state) const;

  std::optional<std::string> currentTitle() const { return title(state()); }
  std::optional<AttributedString> currentAttributedTitle() const { return attributedTitle(state()); }
  graphics::Color currentTitleColor() const { return titleColor(state()); }
  std::optional<graphics::Image> currentImage() const { return image(state()); }
  std::optional<graphics::Image> currentBackgroundImage() const { return backgroundImage(state()); }

  // The background image as drawn (darkened while highlighted when the button adjusts images).
  const std::optional<graphics::Image>& displayedBackgroundImage() const { return shownBackground_; }

  // The title's label (system font of 15 points, one line, truncated in the middle) and the
  // image's view; style them here (their text and image are the button's to set).
  const LabelPtr& titleLabel() const { return titleLabel_; }
  const ImageViewPtr& imageView() const { return imageView_; }

  // Both true unless set: a highlighted button shows its images darker when the highlighted state
  // has no image of its own, a disabled one shows them faded.
  bool adjustsImageWhenHighlighted() const { return adjustsWhenHighlighted_; }
  void setAdjustsImageWhenHighlighted(bool adjusts);
  bool adjustsImageWhenDisabled() const { return adjustsWhenDisabled_; }
  void setAdjustsImageWhenDisabled(bool adjusts);

  const EdgeInsets& contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(const EdgeInsets& insets);
  const EdgeInsets& imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(const EdgeInsets& insets);
  const EdgeInsets& titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(const EdgeInsets& insets);

  // The image and the one-line title side by side, plus the content insets (rounded up).
  graphics::Size intrinsicContentSize() const override;
  graphics::Size sizeThatFits(graphics::Size size) const;
  void sizeToFit();

  void layoutSubviews() override;
  std::type_index contentType() const override { return typeid(Button); }
  void tintColorDidChange() override;

 protected:
  void stateDidChange() override;

 private:
  template <typename T>
  using PerState = std::map<unsigned, T>;
  template <typename T>
  std::optional<T> lookUp(const PerState<T>& values, ControlState state) const;
  void refreshLooks();
  graphics::Size titleSize() const;

  ButtonType type_;
  PerState<std::string> titles_;
  PerState<AttributedString> attributedTitles_;
  PerState<graphics::Color> titleColors_;
  PerState<graphics::Image> images_;
  PerState<graphics::Image> backgroundImages_;
  std::optional<graphics::Image> shownBackground_;
  LabelPtr titleLabel_;
  ImageViewPtr imageView_;
  bool adjustsWhenHighlighted_ = true;
  bool adjustsWhenDisabled_ = true;
  EdgeInsets contentInsets_;
  EdgeInsets imageInsets_;
  EdgeInsets titleInsets_;
};

using ButtonPtr = std::shared_ptr<Button>;

}  // namespace ui
