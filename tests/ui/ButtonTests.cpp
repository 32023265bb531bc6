/*
 * Checks how a button picks its title, colour and image for the current state, where it places
 * image and title, and how touches drive it. Values are stored per state, and the one chosen for
 * the current state ends up in the title label, the image view or the displayed background, which
 * is where the tests mostly look. Fixed-advance text measuring makes label sizes exact, so frames
 * can be compared without tolerance.
 */
#include "platform/ui/Button.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/EventDispatcher.h"

namespace {

using graphics::Color;
using graphics::Image;
using graphics::Rect;
using graphics::Size;
using ui::Button;
using ui::ButtonType;
using ui::ControlState;

constexpr ControlState normal = ControlState::normal;
constexpr ControlState highlighted = ControlState::highlighted;
constexpr ControlState selected = ControlState::selected;
constexpr ControlState disabled = ControlState::disabled;

class ButtonTest : public ::testing::Test {
 protected:
  // With the fixed advance a character takes half the font size, so "abcd" at 10 points is 4 × 5 =
  // 20 wide whatever fonts are installed.
  void SetUp() override {
    graphics::TextMeasurer::useFixedAdvance();
    dispatch::main().useVirtualClock();
  }
  void TearDown() override {
    // Queued work runs first, while the fixed measurer is still in place.
    dispatch::main().runUntilIdle();
    graphics::TextMeasurer::setCurrent(nullptr);
  }
};

// Puts the button in exactly that state.
void enter(Button& button, ControlState state) {
  // All three flags are written whether set or clear, so the outcome does not depend on the state
  // the button was in.
  button.setEnabled(!(state & disabled));
  button.setSelected(state & selected);
  button.setHighlighted(state & highlighted);
}

TEST_F(ButtonTest, StatesWithoutTheirOwnValueFallBack) {
  struct Case {
    std::string name;
    std::vector<std::pair<ControlState, std::string>> titles;
    ControlState state;
    std::optional<std::string> expected;
  };
  // The lookup tries the exact state, then selected if it is part of the state, then normal. A
  // highlighted and selected button with "n", "s" and "h" therefore shows "s", and with just "n"
  // and "h" it shows "n": the highlighted value is not consulted for the pair.
  const std::vector<Case> cases = {
      {"nothing set", {}, highlighted, std::nullopt},
      {"own value", {{normal, "n"}, {highlighted, "h"}}, highlighted, "h"},
      {"highlighted falls back to normal", {{normal, "n"}, {selected, "s"}}, highlighted, "n"},
      {"disabled falls back to normal", {{normal, "n"}, {highlighted, "h"}}, disabled, "n"},
      {"highlighted and selected: selected first",
       {{normal, "n"}, {selected, "s"}, {highlighted, "h"}},
       highlighted | selected,
       "s"},
      {"highlighted and selected: its own",
       {{normal, "n"}, {selected, "s"}, {highlighted | selected, "hs"}},
       highlighted | selected,
       "hs"},
      {"highlighted and selected: normal last", {{normal, "n"}, {highlighted, "h"}}, highlighted | selected, "n"},
      {"disabled and selected: selected", {{normal, "n"}, {selected, "s"}}, disabled | selected, "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto button = Button::make();
    // Titles go in before the state changes, so the label has to be refreshed by the state change
    // itself.
    for (const auto& [state, title] : c.titles) button->setTitle(title, state);
    enter(*button, c.state);
    ASSERT_EQ(button->state(), c.state);
    EXPECT_EQ(button->currentTitle(), c.expected);
    EXPECT_EQ(button->titleLabel()->text(), c.expected.value_or(""));
    EXPECT_EQ(button->titleLabel()->isHidden(), !c.expected);
  }
}

TEST_F(ButtonTest, TitleColoursAndAttributedTitles) {
  const Color teal{0, 0.8, 0.8, 1};
  auto custom = Button::make();
  custom->setTitle("t", normal);
  EXPECT_EQ(custom->titleLabel()->textColor(), (Color{1, 1, 1, 1}));
  custom->setTitleColor(teal, normal);
  // No colour is set for highlighted, so teal comes from the normal state, and undimmed, unlike
  // the tint of the system button below.
  custom->setHighlighted(true);
  EXPECT_EQ(custom->titleLabel()->textColor(), teal);

  // A system button tints its title and dims it while highlighted, unless told otherwise.
  auto system = Button::make(ButtonType::system);
  system->setTitle("t", normal);
  EXPECT_EQ(system->titleLabel()->textColor(), Button::systemTintColor);
  system->setHighlighted(true);
  EXPECT_EQ(system->titleLabel()->textColor().alpha, Button::highlightedTitleAlpha);
  // An explicit highlighted colour replaces the dimming too: teal comes back with its own alpha of
  // 1.
  system->setTitleColor(teal, highlighted);
  EXPECT_EQ(system->titleLabel()->textColor(), teal);

  ui::TextAttributes underlined;
  underlined.underline = ui::UnderlineStyle::single;
  // The button is still highlighted and still has the plain title "t". The attributed title set
  // for normal wins over that and is reached by the same fallback.
  custom->setAttributedTitle(ui::AttributedString("privacy", underlined), normal);
  EXPECT_EQ(custom->titleLabel()->text(), "privacy");
  EXPECT_EQ(custom->titleLabel()->attributedText().runs().at(0).attributes.underline, ui::UnderlineStyle::single);
}

TEST_F(ButtonTest, LaysOutImageAndTitleWithInsetsAndAlignments) {
  // Image 20×10, title "abcd" in 10-point text: 20×12.
  auto button = Button::make(ButtonType::custom, {{0, 0}, {100, 40}});
  button->setImage(Image::solid({20, 10}, {1, 0, 0, 1}, true), normal);
  button->setTitle("abcd", normal);
  button->titleLabel()->setFont(graphics::Font::system(10));
  EXPECT_EQ(button->intrinsicContentSize(), (Size{40, 12}));
  // Insets run top, left, bottom, right, so the width grows by 6 + 8 to 54 and the height by 5 + 7
  // to 24.
  button->setContentEdgeInsets({5, 6, 7, 8});
  EXPECT_EQ(button->intrinsicContentSize(), (Size{54, 24}));

  struct Case {
    std::string name;
    ui::ContentHorizontalAlignment horizontal;
    ui::ContentVerticalAlignment vertical;
    ui::EdgeInsets content;
    ui::EdgeInsets image;
    ui::EdgeInsets title;
    Rect imageFrame;
    Rect titleFrame;
  };
  using H = ui::ContentHorizontalAlignment;
  using V = ui::ContentVerticalAlignment;
  // The pair is 40 wide in a 100×40 button, so centring starts it at (100 − 40) / 2 = 30, while
  // image and title are centred in height separately. Content insets {10, 20, 0, 0} leave an area
  // of 80×30, which puts the image at x 20 + 20 = 40 and y 10 + 10 = 20. Under fill the image
  // keeps its width of 20 and the title takes the other 80, both at full height.
  const std::vector<Case> cases = {
      {"centred pair", H::center, V::center, {}, {}, {}, {{30, 15}, {20, 10}}, {{50, 14}, {20, 12}}},
      {"content insets move the centre",
       H::center,
       V::center,
       {10, 20, 0, 0},
       {},
       {},
       {{40, 20}, {20, 10}},
       {{60, 19}, {20, 12}}},
      {"image insets move only the image",
       H::center,
       V::center,
       {},
       {0, 10, 0, -10},
       {},
       {{40, 15}, {20, 10}},
       {{50, 14}, {20, 12}}},
      {"left and top", H::left, V::top, {2, 3, 0, 0}, {}, {0, 4, 0, 0}, {{3, 2}, {20, 10}}, {{27, 2}, {20, 12}}},
      {"right and bottom", H::right, V::bottom, {0, 0, 2, 3}, {}, {}, {{57, 28}, {20, 10}}, {{77, 26}, {20, 12}}},
      {"fill", H::fill, V::fill, {}, {}, {}, {{0, 0}, {20, 40}}, {{20, 0}, {80, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One button serves all the cases, so a case has to set all five properties, or values from
    // the case before would stay.
    button->setContentHorizontalAlignment(c.horizontal);
    button->setContentVerticalAlignment(c.vertical);
    button->setContentEdgeInsets(c.content);
    button->setImageEdgeInsets(c.image);
    button->setTitleEdgeInsets(c.title);
    button->layoutIfNeeded();
    EXPECT_EQ(button->imageView()->frame(), c.imageFrame);
    EXPECT_EQ(button->titleLabel()->frame(), c.titleFrame);
  }
}

TEST_F(ButtonTest, HighlightDarkensImagesWithoutAHighlightedOne) {
  const Image red = Image::solid({2, 2}, {1, 0, 0, 1}, true);
  // A missing image gives -1, a value no colour byte can have.
  auto firstRed = [](const std::optional<Image>& image) { return image ? int(image->rgbaData().at(0)) : -1; };
  auto button = Button::make(ButtonType::custom, {{0, 0}, {50, 50}});
  button->setImage(red, normal);
  button->setBackgroundImage(red, normal);
  EXPECT_EQ(firstRed(button->imageView()->image()), 255);

  button->setHighlighted(true);
  EXPECT_EQ(firstRed(button->imageView()->image()), 153);  // 255 × highlightedImageBrightness
  EXPECT_EQ(firstRed(button->displayedBackgroundImage()), 153);
  EXPECT_EQ(button->currentImage()->rgbaData().at(0), 255);  // the stored image is untouched
  button->setHighlighted(false);
  EXPECT_EQ(firstRed(button->imageView()->image()), 255);

  // Its own highlighted image shows as given; without adjusting nothing darkens.
  button->setImage(Image::solid({2, 2}, {0, 0, 1, 1}, true), highlighted);
  button->setHighlighted(true);
  // Byte 2 is blue: the highlighted image comes through at its full 255, while the background has
  // no highlighted image and is still darkened.
  EXPECT_EQ(button->imageView()->image()->rgbaData().at(2), 255);
  EXPECT_EQ(firstRed(button->displayedBackgroundImage()), 153);
  button->setAdjustsImageWhenHighlighted(false);
  EXPECT_EQ(firstRed(button->displayedBackgroundImage()), 255);

  // Highlighting ends first, so the fading seen next is due to the disabled state.
  button->setHighlighted(false);
  button->setEnabled(false);
  EXPECT_EQ(button->imageView()->image()->rgbaData().at(3), 128);  // faded
  button->setAdjustsImageWhenDisabled(false);
  EXPECT_EQ(button->imageView()->image()->rgbaData().at(3), 255);
}

TEST_F(ButtonTest, TouchesHighlightAndSendActions) {
  auto window = ui::View::make({{0, 0}, {200, 200}});
  auto button = Button::make(ButtonType::custom, {{10, 10}, {80, 40}});
  button->setTitle("n", normal);
  button->setTitle("h", highlighted);
  window->addSubview(button);
  ui::EventDispatcher dispatcher{window};
  int taps = 0;
  button->addTarget(this, ui::ControlEvent::touchUpInside, [&] { ++taps; });

  // The point lies inside the button, which covers 10 to 90 across and 10 to 50 down; the returned
  // id ties the later touchUp to this touch.
  const int id = dispatcher.touchDown({20, 20});
  EXPECT_EQ(button->titleLabel()->text(), "h");
  dispatcher.touchUp(id, {20, 20});
  EXPECT_EQ(button->titleLabel()->text(), "n");
  EXPECT_EQ(taps, 1);
  // The title label and image view do not take the touch from the button.
  button->layoutIfNeeded();
  dispatcher.tap(button->titleLabel()->center());
  EXPECT_EQ(taps, 2);
}

}  // namespace
