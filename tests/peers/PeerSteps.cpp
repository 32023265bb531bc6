/*
 * Drives the real program through an X server with xdotool and judges each step by the screen's
 * pixels, the program's own activity and its log. A session is used in order: prepare, launch,
 * close the tutorial, then clicks, keys and resizes, and end at teardown. The steps share the
 * window's last known id and size and the regions left out of screen comparisons. A step notes the
 * state before it acts, so that a fast reaction is not missed. The assertions return only from the
 * method they stand in, so callers check for a fatal failure before going on.
 */
#include "tests/peers/PeerSteps.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace peertest {

namespace {

// A screen that stays the same this long has settled after a click.
constexpr auto kStill = std::chrono::milliseconds(400);
// The tutorial card's web page may take the window's id away from a click more than once.
constexpr int kSkipAttempts = 10;

}  // namespace

void ClickedSession::prepare(int peers, const std::vector<std::string>& tools) {
  network_ = std::make_unique<testsupport::PeerNetwork>(peers);
  if (!network_->available()) GTEST_SKIP() << network_->unavailableReason();
  std::vector<std::string> needed{"Xvfb", "xdotool"};
  needed.insert(needed.end(), tools.begin(), tools.end());
  for (const auto& tool : needed) {
    if (testsupport::findProgram(tool).empty()) GTEST_SKIP() << "the run as a user needs " << tool;
  }
}

// The X server comes first because the program needs its display name at start. The size and the
// changing regions are kept, as later steps use them to find the window again and to compare
// screens.
void ClickedSession::launch(const WindowSize& size, std::vector<Region> changing,
                           const std::vector<std::string>& environment) {
  size_ = size;
  changing_ = std::move(changing);
  screen_ = std::make_unique<VirtualScreen>(*network_, size.screenWidth, size.screenHeight);
  ASSERT_EQ(screen_->error(), "");
  std::vector<std::string> entries{"DISPLAY=" + screen_->display(), "QT_QPA_PLATFORM=xcb"};
  entries.insert(entries.end(), environment.begin(), environment.end());
  app_ = std::make_unique<RunningApp>(*network_, entries, size.arguments);
  ASSERT_TRUE(app_->started());
  window_ = screen_->findWindow("BeamoraPRO", size.width, size.height, peerlimits::kWindow);
  ASSERT_TRUE(window_) << "no " << size.width << "x" << size.height << " window; log:\n" << app_->logText();
}

void ClickedSession::skipTutorial(const Step& skip) {
  ASSERT_TRUE(app_->waitForLogLine({"show tutorial"}, peerlimits::kScreen)) << "no tutorial on the first start";
  bool skipped = false;
  // Each attempt looks the window up anew. A click that could not be made is no failure here, it
  // just uses up an attempt; one that was made still counts only once the log line confirms it.
  for (int attempt = 0; attempt < kSkipAttempts && !skipped; ++attempt) {
    window_ = screen_->findWindow("BeamoraPRO", size_.width, size_.height, peerlimits::kWindow);
    ASSERT_TRUE(window_);
    if (screen_->click(*window_, skip.x, skip.y)) {
      skipped = app_->waitForLogLine(skip.logLine, peerlimits::kScreen);
    }
  }
  ASSERT_TRUE(skipped) << "the tutorial did not close";
}

void ClickedSession::skipTutorialWithKey(const std::string& key, const std::vector<std::string>& logLine,
                                         std::chrono::milliseconds each) {
  ASSERT_TRUE(app_->waitForLogLine({"show tutorial"}, peerlimits::kScreen)) << "no tutorial on the first start";
  bool closed = false;
  // Each press gets only the short wait `each`, so a lost key is soon repeated. Unlike a click in
  // skipTutorial, an xdotool that reports failure ends the test at once.
  for (int attempt = 0; attempt < kSkipAttempts && !closed; ++attempt) {
    window_ = screen_->findWindow("BeamoraPRO", size_.width, size_.height, peerlimits::kWindow);
    ASSERT_TRUE(window_);
    ASSERT_TRUE(screen_->xdotool({"key", "--window", *window_, key}, peerlimits::kAnswer)) << "xdotool failed";
    closed = app_->waitForLogLine(logLine, each);
  }
  // A press taken late, on a busy machine, still closes the card.
  if (!closed) closed = app_->waitForLogLine(logLine, peerlimits::kScreen);
  ASSERT_TRUE(closed) << key << " did not close the tutorial card; log:\n" << app_->logText();
}

// Only the window's size changes; the screen's stays, so parkPointer still aims at the real
// corner.
void ClickedSession::resizedTo(int width, int height) {
  size_.width = width;
  size_.height = height;
}

// Coordinates start at 0, so on a 480x800 screen the last corner is 479,799.
void ClickedSession::parkPointer() {
  ASSERT_TRUE(
      screen_->xdotool({"mousemove", std::to_string(size_.screenWidth - 1), std::to_string(size_.screenHeight - 1)},
                       peerlimits::kScreen))
      << "xdotool could not move the pointer";
}

void ClickedSession::resize(int width, int height, const std::string& shot) {
  SCOPED_TRACE(shot);
  // Pixels and activity are both taken before the resize; taken after it, the new layout could
  // already be in them and the wait would see no change.
  const std::string before = screen_->pixels();
  const auto activity = app_->activity(peerlimits::kAnswer);
  ASSERT_TRUE(activity) << "the program did not say what it did";
  ASSERT_TRUE(
      screen_->xdotool({"windowsize", *window_, std::to_string(width), std::to_string(height)}, peerlimits::kScreen))
      << "xdotool could not resize the window";
  // Recorded before the lookup, so that later steps search for the window at its new size too.
  resizedTo(width, height);
  window_ = screen_->findWindow("BeamoraPRO", width, height, peerlimits::kWindow);
  ASSERT_TRUE(window_) << "the size did not land";
  parkPointer();
  // A failed assertion inside parkPointer returns only from parkPointer, so it has to be looked at
  // here.
  if (::testing::Test::HasFatalFailure()) return;
  const auto placed = screen_->onScreen(*window_, changing_);
  ASSERT_TRUE(placed) << "the window's place on the screen is unknown";
  const auto wait = screen_->waitForChange(before, kStill, peerlimits::kScreen, *placed, app_->settledSince(*activity));
  // Saved before the wait is judged, so that a failed wait leaves a picture its message can point
  // to.
  const auto after = save(shot);
  ASSERT_TRUE(wait) << wait.failure << "; see " << after;
}

void ClickedSession::clickStep(const Step& step, bool screenChanges) {
  SCOPED_TRACE(step.name);
  // A web page shown in the window may give it a new native surface under a new id.
  window_ = screen_->findWindow("BeamoraPRO", size_.width, size_.height, peerlimits::kWindow);
  ASSERT_TRUE(window_) << "no " << size_.width << "x" << size_.height << " window";
  const auto placed = screen_->onScreen(*window_, changing_);
  ASSERT_TRUE(placed) << "the window's place on the screen is unknown";
  // Read before the click, so that what the click sets off counts as activity after this point.
  const auto activity = app_->activity(peerlimits::kAnswer);
  ASSERT_TRUE(activity) << "the program did not say what it did";
  // click hands back the pixels from before the press, which the wait below compares with; an
  // empty result means the click was not made.
  const auto before = screen_->click(*window_, step.x, step.y);
  ASSERT_TRUE(before) << "xdotool could not click at " << step.x << "," << step.y;
  if (screenChanges) {
    const auto wait =
        screen_->waitForChange(*before, kStill, peerlimits::kScreen, *placed, app_->settledSince(*activity));
    const auto after = save(step.name);
    ASSERT_TRUE(wait) << wait.failure << "; see " << after;
  }
  // A step without log parts, such as "tab-line", is judged by the screen alone. With
  // screenChanges false the log line is the only check, so such a step needs one.
  if (!step.logLine.empty()) {
    ASSERT_TRUE(app_->waitForLogLine(step.logLine, peerlimits::kScreen))
        << "no log line with " << step.logLine.front() << "; log:\n"
        << app_->logText();
  }
}

void ClickedSession::clickSteps(const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    clickStep(step);
    // Stops at the first failed step; further clicks would land on a page the list was not written
    // for.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Uses the window id found last and does not look it up again as clickStep does, so it relies on
// that id still being the window's.
void ClickedSession::pressKey(const std::string& key, const std::string& shot) {
  SCOPED_TRACE(shot);
  const auto placed = screen_->onScreen(*window_, changing_);
  ASSERT_TRUE(placed) << "the window's place on the screen is unknown";
  const auto activity = app_->activity(peerlimits::kAnswer);
  ASSERT_TRUE(activity) << "the program did not say what it did";
  const std::string before = screen_->pixels();
  ASSERT_TRUE(screen_->xdotool({"key", "--window", *window_, key}, peerlimits::kAnswer)) << "xdotool failed";
  const auto wait = screen_->waitForChange(before, kStill, peerlimits::kScreen, *placed, app_->settledSince(*activity));
  const auto after = save(shot);
  ASSERT_TRUE(wait) << key << " changed nothing: " << wait.failure << "; see " << after;
}

std::filesystem::path ClickedSession::save(const std::string& name) {
  // A parameterized test's name holds a slash, as in "Name/phone", so each parameter gets a folder
  // of its own below the test's.
  const auto folder =
      std::filesystem::current_path() / shots_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::error_code ignored;
  // Only the session's first picture empties the folder, which removes those of an earlier run.
  // The counter then numbers the files: "0-first.png", "1-second.png".
  if (shotCount_ == 0) std::filesystem::remove_all(folder, ignored);
  const auto file = folder / (std::to_string(shotCount_++) + "-" + name + ".png");
  screen_->save(file);
  return file;
}

void ClickedSession::end() {
  // Nothing to end when the test was skipped or the program never started, so teardown can call
  // this in those cases too.
  if (!running()) return;
  const auto exit = app_->terminate(peerlimits::kExit);
  ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
  // This is the raw wait status, not the exit code: on Linux an exit code of 1 prints as 256,
  // while death by signal 9 prints as 9 and fails WIFEXITED.
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "exit status " << *exit;
}

std::string servedPrefix(const RunningApp& app) {
  const auto port = app.mediaServerPort(peerlimits::kAnswer);
  // An ASSERT cannot stand in a function that returns a value. The failure is recorded and the
  // prefix is still built, with port 0.
  EXPECT_TRUE(port) << "the program's media server port";
  return "http://" + std::string(testsupport::PeerNetwork::kAppAddress) + ":" + std::to_string(port.value_or(0)) + "/";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string turnedTo(int item, int of) {
  return "the user turned to item " + std::to_string(item) + " of " + std::to_string(of);
}

bool fillPicturesAndVideos(const std::filesystem::path& home, const std::string& photoSize,
                           const std::string& videoSize, int videoSeconds) {
  // Folders that exist already are no error here, so `home` may have been prepared before.
  std::filesystem::create_directories(home / "Pictures");
  std::filesystem::create_directories(home / "Videos");
  for (const std::string colour : {"red", "green", "blue"}) {
    const bool made = testsupport::runFfmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + photoSize, "-frames:v",
                                              "1", (home / "Pictures" / (colour + ".jpg")).string()});
    // The expectation records which file failed, and the return stops the work, so the caller gets
    // false together with a failure already added.
    EXPECT_TRUE(made) << "the " << colour << " photo";
    if (!made) return false;
  }
  for (int i = 0; i < 2; ++i) {
    // makeVideo signals failure by an empty result, which is turned into a bool here.
    const bool made =
        !testsupport::makeVideo(home / "Videos" / ("clip" + std::to_string(i) + ".mp4"), videoSize, videoSeconds)
             .empty();
    EXPECT_TRUE(made) << "video " << i;
    if (!made) return false;
  }
  return true;
}

}  // namespace peertest
