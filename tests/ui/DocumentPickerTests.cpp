/*
 * Checks how a document picker turns content types into file-name patterns, and how a chooser's
 * answer ends as one pick or one cancel at the delegate. The pattern test calls static functions
 * only. The others share a fixture that installs a fake chooser, which stores the request and its
 * callback so that the test decides when and what to answer. Time is virtual, so presentation,
 * answer and dismissal progress only when a test advances the main queue.
 */
#include "platform/ui/DocumentPickerViewController.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Window.h"

namespace {

using Paths = std::vector<std::filesystem::path>;
using Strings = std::vector<std::string>;
using ui::DocumentPickerViewController;

TEST(DocumentPickerFilters, TypesBecomeNamePatterns) {
  // Swallows log output until the reset at the end. The checks between are EXPECTs, which carry on
  // after a failure, so the reset is still reached.
  foundation::setLogHandler([](foundation::LogLevel, std::string_view, std::string_view) {});
  struct Case {
    const char* name;
    Strings types;
    Strings filters;
  };
  // Patterns come out lower-case, in order of first appearance: public.jpeg gives *.jpg and
  // *.jpeg, public.png adds *.png, and the later public.jpeg and jpg add nothing. One public.item
  // replaces the whole list with a lone *.
  const std::vector<Case> cases = {
      {"a specific type", {"public.jpeg"}, {"*.jpg", "*.jpeg"}},
      {"bare extensions, with or without a dot", {"mkv", ".SRT"}, {"*.mkv", "*.srt"}},
      {"overlapping types without repeats",
       {"public.jpeg", "public.png", "public.jpeg", "jpg"},
       {"*.jpg", "*.jpeg", "*.png"}},
      {"any file wins", {"public.movie", "public.item"}, {"*"}},
      {"unknown identifiers add nothing", {"com.example.thing", "mp3"}, {"*.mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DocumentPickerViewController::nameFilters(c.types), c.filters);
  }
  const auto media =
      DocumentPickerViewController::nameFilters({"public.image", "public.movie", "public.audio", "public.video"});
  for (const auto* file : {"a.MP4", "b.mov", "c.mkv", "d.jpeg", "e.PNG", "f.mp3", "g.flac", "h.m4a"}) {
    EXPECT_TRUE(DocumentPickerViewController::matches(file, media)) << file;
  }
  // Only the final extension counts, so movie.mp4.part fails, and so does a bare mp4, which has no
  // dot.
  for (const auto* file : {"notes.txt", "movie.mp4.part", "mp4", "archive"}) {
    EXPECT_FALSE(DocumentPickerViewController::matches(file, media)) << file;
  }
  EXPECT_TRUE(DocumentPickerViewController::matches("anything", {"*"}));
  foundation::setLogHandler(nullptr);
}

class Delegate : public ui::DocumentPickerDelegate {
 public:
  // One entry per callback, so its size counts deliveries, not files.
  std::vector<Paths> picked;
  int cancelled = 0;
  void didPickDocumentsAt(DocumentPickerViewController&, const Paths& urls) override { picked.push_back(urls); }
  void wasCancelled(DocumentPickerViewController&) override { ++cancelled; }
};

class DocumentPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::main().useVirtualClock();
    window_ = ui::Window::make({{0, 0}, {375, 667}});
    window_->makeKeyAndVisible();
    ui::setRootViewController(window_, root_);
    DocumentPickerViewController::setChooser(
        [this](const DocumentPickerViewController::Request& request, std::function<void(Paths)> done) {
          requests_.push_back(request);
          done_ = std::move(done);
        });
  }
  void TearDown() override {
    // Queued work runs first, while the window, root and delegate still exist. The chooser is set
    // through the class and captures this fixture, so it must be cleared before the fixture goes.
    dispatch::main().runUntilIdle();
    DocumentPickerViewController::setChooser(nullptr);
    ui::setRootViewController(window_, nullptr);
  }

  // Presents a picker for media and answers its chooser with `chosen`; nothing answers cancel.
  std::shared_ptr<DocumentPickerViewController> pick(bool multiple, const Paths& chosen) {
    auto picker = std::make_shared<DocumentPickerViewController>(Strings{"public.movie", "public.audio"});
    picker->setAllowsMultipleSelection(multiple);
    picker->setDelegate(delegate_);
    root_->present(picker, true);
    dispatch::main().advance(1);
    EXPECT_EQ(root_->presentedViewController(), picker);
    EXPECT_TRUE(done_) << "the chooser was asked once the picker was on screen";
    // The answer is queued rather than given inside the chooser's call; the next advance runs it
    // and the dismissal that follows.
    if (done_) dispatch::main().async([done = std::move(done_), chosen] { done(chosen); });
    dispatch::main().advance(1);
    return picker;
  }

  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::ViewController> root_ = std::make_shared<ui::ViewController>();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
  std::vector<DocumentPickerViewController::Request> requests_;
  std::function<void(Paths)> done_;
};

TEST_F(DocumentPickerTest, PickedFilesReachTheDelegateAfterTheDismissal) {
  // Five paths become three: notes.txt matches no requested type, the second b.mkv is a repeat,
  // and a.MP3 passes despite its capitals.
  const Paths chosen{"/m/b.mkv", "/m/notes.txt", "/m/a.MP3", "/m/b.mkv", "/m/c.mov"};
  pick(true, chosen);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].allowsMultipleSelection);
  EXPECT_EQ(requests_[0].contentTypes, (Strings{"public.movie", "public.audio"}));
  EXPECT_TRUE(DocumentPickerViewController::matches("x.webm", requests_[0].nameFilters));
  ASSERT_EQ(delegate_->picked.size(), 1u);
  EXPECT_EQ(delegate_->picked[0], (Paths{"/m/b.mkv", "/m/a.MP3", "/m/c.mov"})) << "in order, once each, by type";
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  pick(false, chosen);
  ASSERT_EQ(delegate_->picked.size(), 2u);
  EXPECT_EQ(delegate_->picked[1], Paths{"/m/b.mkv"}) << "single selection keeps the first";
  EXPECT_EQ(delegate_->cancelled, 0);
}

TEST_F(DocumentPickerTest, NothingChosenIsACancel) {
  pick(true, {});
  // The only file is filtered out, leaving an empty list, which counts as a cancel just like
  // choosing nothing.
  pick(true, {"/m/only.txt"});
  EXPECT_EQ(delegate_->cancelled, 2);
  EXPECT_TRUE(delegate_->picked.empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  foundation::setLogHandler([](foundation::LogLevel, std::string_view, std::string_view) {});
  // With no chooser installed, presenting must still finish: the delegate hears a third cancel and
  // the picker leaves the screen.
  DocumentPickerViewController::setChooser(nullptr);
  auto picker = std::make_shared<DocumentPickerViewController>(Strings{"public.image"});
  picker->setDelegate(delegate_);
  root_->present(picker, false);
  dispatch::main().advance(1);
  EXPECT_EQ(delegate_->cancelled, 3) << "without a file dialog the picker cancels";
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  foundation::setLogHandler(nullptr);
}

}  // namespace
