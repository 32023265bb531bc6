#include "tests/peers/PeerSteps.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The feedback composer's subject typed into with a desktop's mouse and keyboard: a click in the
// text puts what is typed there, a double click on a word and typing replace the word, Ctrl+A and
// typing replace everything, and after the question that Back asks, Escape (its "Keep editing")
// gives the keyboard back to the subject; in the message, a click on its hint and typing, then a
// double click on a word and typing, replace the word. What the text then shows is judged against
// the same text typed afresh into the emptied field: the two must look the same, pixel for pixel.

namespace {

using namespace std::chrono_literals;
using peertest::Region;
using peertest::Step;

constexpr auto kStill = 400ms;
// A column is ink where a pixel is darker than this in every channel and grey (its channels this
// close): the text, not the field's border, the placeholder, or the cursor's and selection's tint.
constexpr int kInk = 160;
constexpr int kGrey = 40;
// Columns without ink inside a word at most; a space leaves more.
constexpr int kLetterGap = 4;

struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home's profile button, the feedback row of its menu and the list's "+", which opens the
  // composer.
  std::vector<Step> toTheComposer;
  // The composer's subject field and the top of its message view (two lines) in the window.
  Region subject;
  Region message;
  // The composer's back arrow, which asks before typed text is lost.
  Step back;
  // The message view's lowest line of text, inside its border and above its bottom inset.
  Region messageLastLine;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    {{"profile", 345, 30, {}}, {"feedback-row", 350, 41 + 3 * 45 + 22, {}}, {"plus", 357, 21, {}}},
                    {16, 60, 343, 40},
                    {17, 113, 341, 40},
                    {"back", 14, 20, {}},
                    {17, 329, 341, 15}};
const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     {{"profile", 994, 30, {}}, {"feedback-row", 999, 41 + 3 * 45 + 22, {}}, {"plus", 1006, 21, {}}},
                     {16, 60, 992, 40},
                     {17, 113, 990, 40},
                     {"back", 20, 21, {}},
                     {17, 329, 990, 15}};

class TextFieldPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }
  void TearDown() override { session_.end(); }

  // The composer open, its subject being edited. The user's name and address are known, so that
  // Feedback opens the list of their feedback, whose "+" opens the composer.
  void openTheComposer() {
    session_.prepare(1);
    if (IsSkipped()) return;
    peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true, "FreshDesk.UserName": "Ann",)"
                                             R"( "FreshDesk.UserEmail": "ann@example.org"})");
    session_.launch(layout().window, {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_.app().waitUntilSettled(kStill, peerlimits::kScreen)) << "home never settled";
    session_.clickSteps(layout().toTheComposer);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_.app().waitUntilSettled(kStill, peerlimits::kScreen)) << "the composer never settled";
    session_.save("composer");
  }

  // xdotool `arguments` against the window (keys, typing, clicks), then waits until the screen
  // changed (unless it may stay as it was) and settled.
  void act(std::vector<std::string> arguments, const std::string& shot, bool changes = true) {
    SCOPED_TRACE(shot);
    auto& screen = session_.screen();
    const auto activity = session_.app().activity(peerlimits::kAnswer);
    ASSERT_TRUE(activity) << "the program did not say what it did";
    const std::string before = screen.pixels();
    ASSERT_TRUE(screen.xdotool(arguments, peerlimits::kAnswer)) << "xdotool failed";
    if (!changes) {
      ASSERT_TRUE(session_.app().waitUntilSettled(kStill, peerlimits::kScreen)) << "never settled";
      session_.save(shot);
      return;
    }
    const auto wait =
        screen.waitForChange(before, kStill, peerlimits::kScreen, {}, session_.app().settledSince(*activity));
    const auto after = session_.save(shot);
    ASSERT_TRUE(wait) << shot << " changed nothing: " << wait.failure << "; see " << after;
  }
  void type(const std::string& text, const std::string& shot) {
    act({"type", "--window", session_.window(), "--delay", "40", text}, shot);
  }
  void key(const std::string& key, const std::string& shot, bool changes = true) {
    act({"key", "--window", session_.window(), key}, shot, changes);
  }
  // `count` clicks at (x, y) of the window, a double click's pace apart.
  void click(int x, int y, int count, const std::string& shot) {
    act({"mousemove", "--window", session_.window(), std::to_string(x), std::to_string(y), "click", "--repeat",
         std::to_string(count), "--delay", "80", "1"},
        shot);
  }

  // What `part` shows, the pointer parked outside the window.
  std::string shows(const Region& part) {
    session_.parkPointer();
    return session_.screen().region(session_.window(), part).value_or("");
  }
  // The columns of `part` (in the window's x) that hold ink, left to right.
  std::vector<int> inkColumns(const Region& r) {
    const std::string rgb = shows(r);
    std::vector<int> columns;
    if (rgb.size() != static_cast<size_t>(r.width) * r.height * 3) return columns;
    for (int x = 0; x < r.width; ++x) {
      for (int y = 0; y < r.height; ++y) {
        const auto* pixel =
            reinterpret_cast<const std::uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * r.width + x) * 3;
        const int high = std::max({pixel[0], pixel[1], pixel[2]});
        const int low = std::min({pixel[0], pixel[1], pixel[2]});
        if (high < kInk && high - low < kGrey) {
          columns.push_back(r.x + x);
          break;
        }
      }
    }
    return columns;
  }
  // The words' ink as [first, last] columns: runs of ink apart by more than a letter's gap.
  std::vector<std::pair<int, int>> words(const Region& part) {
    std::vector<std::pair<int, int>> found;
    for (int column : inkColumns(part)) {
      if (found.empty() || column - found.back().second > kLetterGap) {
        found.emplace_back(column, column);
      } else {
        found.back().second = column;
      }
    }
    return found;
  }
  static std::string described(const std::vector<std::pair<int, int>>& runs) {
    std::string text;
    for (const auto& [first, last] : runs) text += " [" + std::to_string(first) + ", " + std::to_string(last) + "]";
    return text;
  }
  int middleY() const { return layout().subject.y + layout().subject.height / 2; }

  // What `part` (the subject, or the message's first line) shows now, the cursor taken to the end,
  // against `expected` typed afresh into the emptied text (emptied with Backspace from the end,
  // which never needed a selection).
  void expectShows(const std::string& expected, const std::string& shot, const Region* part = nullptr) {
    SCOPED_TRACE(shot);
    if (!part) part = &layout().subject;
    key("End", shot + "-end", false);
    if (HasFatalFailure()) return;
    const std::string edited = shows(*part);
    ASSERT_FALSE(edited.empty()) << "the screen could not be read";
    act({"key", "--window", session_.window(), "--repeat", std::to_string(expected.size() + 8), "--delay", "20",
         "BackSpace"},
        shot + "-emptied");
    if (HasFatalFailure()) return;
    type(expected, shot + "-typed-afresh");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(shows(*part) == edited) << "the text does not show \"" << expected << "\"; compare "
                                        << session_.save(shot + "-expected");
  }

  peertest::ClickedSession session_{"text-field"};
};

TEST_P(TextFieldPeerTest, AClickADoubleClickAndCtrlAPutTypingWhereTheDesktopPutsIt) {
  openTheComposer();
  if (HasFatalFailure() || IsSkipped()) return;
  type("left right", "typed");
  if (HasFatalFailure()) return;
  auto shown = words(layout().subject);
  ASSERT_EQ(shown.size(), 2u) << "two words were typed, ink at" << described(shown) << "; see "
                              << session_.save("two-words");

  // Just right of the first word's ink: between "left" and the space.
  click(shown[0].second + 2, middleY(), 1, "clicked-after-left");
  if (HasFatalFailure()) return;
  type("X", "typed-x");
  if (HasFatalFailure()) return;
  expectShows("leftX right", "x-inserted");
  if (HasFatalFailure()) return;

  shown = words(layout().subject);
  ASSERT_EQ(shown.size(), 2u) << "ink at" << described(shown);
  click((shown[1].first + shown[1].second) / 2, middleY(), 2, "double-clicked-right");
  if (HasFatalFailure()) return;
  type("there", "typed-there");
  if (HasFatalFailure()) return;
  expectShows("leftX there", "word-replaced");
  if (HasFatalFailure()) return;

  key("ctrl+a", "selected-all");
  if (HasFatalFailure()) return;
  type("all new", "typed-over-all");
  if (HasFatalFailure()) return;
  expectShows("all new", "all-replaced");
  if (HasFatalFailure()) return;

  // Back asks whether to discard the typed text; Escape keeps editing, in the subject.
  session_.clickStep(layout().back);
  if (HasFatalFailure()) return;
  key("Escape", "kept-editing");
  if (HasFatalFailure()) return;
  type("!", "typed-after-the-question");
  if (HasFatalFailure()) return;
  expectShows("all new!", "typing-went-on");
  if (HasFatalFailure()) return;

  // The message: a click on its hint (which goes as editing begins) and typing, then a double
  // click on a word and typing.
  const Region& message = layout().message;
  click(message.x + 150, message.y + 10, 1, "message-clicked");
  if (HasFatalFailure()) return;
  type("ab cd", "message-typed");
  if (HasFatalFailure()) return;
  shown = words(message);
  ASSERT_EQ(shown.size(), 2u) << "ink at" << described(shown);
  click((shown[1].first + shown[1].second) / 2, message.y + 10, 2, "message-double-clicked");
  if (HasFatalFailure()) return;
  type("ef", "message-word-typed");
  if (HasFatalFailure()) return;
  expectShows("ab ef", "message-word-replaced", &message);
}

// The message of a long letter: twenty lines typed, the last one shows at the view's bottom as it
// is typed (the view scrolls with the cursor). In the subject, an emoji typed between brackets is
// kept, and an accent typed as e + U+0301 moves with its letter: e, U+0301, x, End, Left, Left
// and Z show as "Zéx"; Ctrl+Z takes typing back and Ctrl+Shift+Z and Ctrl+Y make it again.
TEST_P(TextFieldPeerTest, ALongMessageScrollsAndEveryTypedCharacterIsKeptWhole) {
  openTheComposer();
  if (HasFatalFailure() || IsSkipped()) return;
  const Region& message = layout().message;
  click(message.x + 150, message.y + 10, 1, "message-clicked");
  if (HasFatalFailure()) return;
  // One xdotool run of keys: its type command sends a line feed that no window takes for Return,
  // and takes every argument after it for text.
  std::vector<std::string> lines{"key", "--window", session_.window(), "--delay", "15"};
  for (int n = 1; n <= 19; ++n) {
    for (char c : "line " + std::to_string(n)) lines.push_back(c == ' ' ? "space" : std::string(1, c));
    lines.push_back("Return");
  }
  act(lines, "nineteen-lines");
  if (HasFatalFailure()) return;
  const Region& last = layout().messageLastLine;
  const std::string before = shows(last);
  type("twenty", "twentieth-line");
  if (HasFatalFailure()) return;
  // The lowest line shows what was just typed: one word, where "line 20" would be two.
  EXPECT_TRUE(shows(last) != before) << "the lowest line did not change; see " << session_.save("last-line");
  const auto shown = words(last);
  EXPECT_EQ(shown.size(), 1u) << "the lowest line holds ink at" << described(shown) << "; see "
                              << session_.save("last-line-words");

  // xdotool types a character that the keyboard map lacks by mapping a spare key to it for the
  // moment of the press, and maps it back after its delay; a busy window that reads the map only
  // after that finds no character on the key, whatever the program does with it. Hence a long
  // delay for those characters, and such a step is tried again, at most three times: a program
  // that drops the character fails every time.
  constexpr int kTries = 3;
  constexpr const char* kMappingDelay = "600";

  // An emoji typed between brackets: the brackets stand further apart than with nothing typed
  // between them.
  click(layout().subject.x + 100, middleY(), 1, "subject-clicked");
  if (HasFatalFailure()) return;
  type("[]", "brackets");
  if (HasFatalFailure()) return;
  const auto bare = words(layout().subject);
  ASSERT_FALSE(bare.empty()) << "no ink in the subject; see " << session_.save("no-brackets");
  std::vector<std::pair<int, int>> withEmoji;
  const auto span = [](const std::vector<std::pair<int, int>>& runs) {
    return runs.empty() ? 0 : runs.back().second - runs.front().first;
  };
  for (int attempt = 1; attempt <= kTries && span(withEmoji) <= span(bare) + 8; ++attempt) {
    key("ctrl+a", "selected-for-the-emoji-" + std::to_string(attempt));
    if (HasFatalFailure()) return;
    act({"type", "--window", session_.window(), "--delay", kMappingDelay, "[\U0001F44D]"},
        "emoji-typed-" + std::to_string(attempt));
    if (HasFatalFailure()) return;
    withEmoji = words(layout().subject);
  }
  EXPECT_GT(span(withEmoji), span(bare) + 8) << "the emoji was dropped: \"[]\" spans" << described(bare)
                                             << ", \"[\U0001F44D]\"" << described(withEmoji) << "; see "
                                             << session_.save("emoji-dropped");

  // e, U+0301, x; End, Left, Left, Z: the Z goes before the accented e, never between the e and its
  // accent; compared with Z, e, U+0301 and x typed afresh.
  std::string edited;
  bool same = false;
  for (int attempt = 1; attempt <= kTries && !same; ++attempt) {
    const std::string tried = "-" + std::to_string(attempt);
    key("ctrl+a", "selected-for-the-accent" + tried);
    if (HasFatalFailure()) return;
    act({"key", "--window", session_.window(), "--delay", kMappingDelay, "e", "U0301", "x", "End", "Left", "Left", "Z"},
        "z-before-the-accented-e" + tried);
    if (HasFatalFailure()) return;
    key("End", "z-end" + tried, false);
    if (HasFatalFailure()) return;
    edited = shows(layout().subject);
    ASSERT_FALSE(edited.empty()) << "the screen could not be read";
    key("ctrl+a", "edited-selected" + tried);
    if (HasFatalFailure()) return;
    act({"key", "--window", session_.window(), "--delay", kMappingDelay, "Z", "e", "U0301", "x"},
        "zex-typed-afresh" + tried);
    if (HasFatalFailure()) return;
    same = shows(layout().subject) == edited;
  }
  EXPECT_TRUE(same) << "the text does not show \"Z\u00e9x\"; compare " << session_.save("zex-expected")
                    << " with the shot z-before-the-accented-e";

  // The typing undone (the text selected before it comes back), then made again by each redo key.
  for (const char* redo : {"ctrl+shift+z", "ctrl+y"}) {
    SCOPED_TRACE(redo);
    key("ctrl+z", std::string("undone-before-") + redo);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(shows(layout().subject) == edited) << "Ctrl+Z changed nothing";
    key(redo, std::string("redone-by-") + redo);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(shows(layout().subject) == edited)
        << redo << " did not make the typing again; see " << session_.save(std::string("not-redone-by-") + redo);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextFieldPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
