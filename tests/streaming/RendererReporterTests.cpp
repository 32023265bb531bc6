/*
 * Checks how renderer state, position and duration reach a delegate and the notification center
 * through RendererReporter. The Later calls queue a report on the main queue and look up item and
 * delegate when it runs, while the Now calls deliver before they return. A recording delegate
 * collects what arrives, and the tests turn the main queue by hand to see the moment of delivery.
 * The last test puts the UPnP, cast, native and FFmpeg renderers through the same steps, so a kind
 * that bypasses the reporter or holds its delegate strongly fails there.
 */
#include "app/streaming/RendererReporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/DeviceNotifications.h"
#include "app/streaming/AdvancedRenderer.h"
#include "app/streaming/BasicRenderer.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/cast/SessionManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

// One stateUpdated call kept as a value; itemId is nullopt when the renderer had no item at
// delivery.
struct Report {
  std::string rendererId;
  std::optional<std::string> itemId;
  BARenderState state;
  int code;
  // Memberwise equality lets a test compare a whole vector of reports, so a surplus or misplaced
  // report fails too.
  bool operator==(const Report&) const = default;
};

// Order is kept within each kind of report but not between kinds, because each has its own vector.
class RecordingDelegate : public BARenderDelegate {
 public:
  void positionChanged(double seconds) override { positions.push_back(seconds); }
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override {
    states.push_back({rendererId, itemId, state, code});
  }
  void durationAvailable(double seconds) override { durations.push_back(seconds); }

  std::vector<double> positions;
  std::vector<Report> states;
  std::vector<double> durations;
};

// A renderer whose item the test sets, reporting through a reporter as the real ones do.
class ReportingRenderer : public fakes::FakeRenderer {
 public:
  std::shared_ptr<BARenderDelegate> delegate() const override { return reporter.delegate(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { reporter.setDelegate(delegate); }
  BAMediaItemPtr item() const override { return shown; }

  // Only the reporter stores the delegate; the two overrides above pass through to it, so tests
  // see its weak hold directly.
  RendererReporter reporter;
  BAMediaItemPtr shown;
};

class RendererReporterTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    dispatch::main().useVirtualClock();
    renderer_->deviceId = "tv";
    renderer_->setDelegate(delegate_);
  }
  void TearDown() override {
    // The main queue outlives the test, so reports still waiting are run here instead of leaking
    // into the next one.
    dispatch::main().runUntilIdle();
    AppTest::TearDown();
  }

  std::shared_ptr<ReportingRenderer> renderer_ = std::make_shared<ReportingRenderer>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(RendererReporterTest, LaterReportsComeOnALaterTurnWithWhatTheRendererHasThen) {
  RendererReporter::stateLater(renderer_, BARenderState::loading);
  RendererReporter::stateLater(renderer_, BARenderState::interrupted, 403);
  RendererReporter::positionLater(renderer_, 12.5);
  RendererReporter::durationLater(renderer_, 90);
  EXPECT_TRUE(delegate_->states.empty()) << "never inside the call that caused it";
  EXPECT_TRUE(delegate_->positions.empty());
  EXPECT_TRUE(delegate_->durations.empty());

  // The item and the delegate are read when the report runs, not when it was made.
  renderer_->shown = std::make_shared<fakes::FakeItem>("clip", "Clip");
  // The replacement comes after the reports were queued, so the first delegate must stay empty and
  // this one must get all four.
  auto later = std::make_shared<RecordingDelegate>();
  renderer_->setDelegate(later);
  dispatch::main().runUntilIdle();

  EXPECT_TRUE(delegate_->states.empty());
  // The code is -1 where stateLater was given none, and the two states keep the order in which
  // they were queued.
  const std::vector<Report> expected{{"tv", "clip", BARenderState::loading, -1},
                                     {"tv", "clip", BARenderState::interrupted, 403}};
  EXPECT_EQ(later->states, expected);
  EXPECT_EQ(later->positions, std::vector<double>{12.5});
  EXPECT_EQ(later->durations, std::vector<double>{90});
}

TEST_F(RendererReporterTest, ReportsToADelegateOrFromARendererThatHasGoneAreDropped) {
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  // The lambdas capture the fixture, not the pointers, so each acts on the renderer and delegate
  // made afresh for its own turn of the loop.
  const Case cases[] = {
      {"delegate gone", [this] { delegate_.reset(); }},
      {"delegate taken away", [this] { renderer_->setDelegate(nullptr); }},
      {"renderer gone", [this] { renderer_.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renderer_ = std::make_shared<ReportingRenderer>();
    delegate_ = std::make_shared<RecordingDelegate>();
    renderer_->setDelegate(delegate_);
    // A strong reference here would keep the delegate alive and defeat the first case.
    std::weak_ptr<RecordingDelegate> watched = delegate_;
    RendererReporter::stateLater(renderer_, BARenderState::playing);
    RendererReporter::positionLater(renderer_, 3);
    RendererReporter::durationLater(renderer_, 4);
    c.leave();
    dispatch::main().runUntilIdle();
    // When the delegate itself is gone there is nothing to inspect; the case then only requires
    // that the queue ran through without touching it.
    if (auto still = watched.lock()) {
      EXPECT_TRUE(still->states.empty());
      EXPECT_TRUE(still->positions.empty());
      EXPECT_TRUE(still->durations.empty());
    }
  }
}

TEST_F(RendererReporterTest, NowReportsReachTheDelegateOfTheMomentAtOnce) {
  renderer_->reporter.positionNow(7);
  renderer_->reporter.durationNow(60);
  EXPECT_EQ(delegate_->positions, std::vector<double>{7});
  EXPECT_EQ(delegate_->durations, std::vector<double>{60});

  delegate_.reset();
  renderer_->reporter.positionNow(8);  // dropped: the delegate has gone
  renderer_->reporter.durationNow(61);
}

TEST_F(RendererReporterTest, OnlyPlayingAndStoppedAreToldToTheAppWithTheRendererAsObject) {
  std::vector<std::string> posted;
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const char* name : {kRendererPlayingNotification, kRendererStoppedNotification}) {
    // Delivery on the posting thread runs the handler inside the post call, so the list is
    // complete without turning the main queue.
    center.addObserver(this, name, foundation::NotificationCenter::Delivery::postingThread,
                       [this, &posted, name](const foundation::Notification& note) {
                         EXPECT_EQ(note.object.get(), static_cast<void*>(renderer_.get()));
                         posted.push_back(name);
                       });
  }
  for (auto state : {BARenderState::loading, BARenderState::playing, BARenderState::paused, BARenderState::stopped,
                     BARenderState::interrupted}) {
    // Of the five states only playing and stopped post, giving two names; postStopped below adds
    // the third.
    RendererReporter::postPlayingOrStopped(renderer_, state);
  }
  RendererReporter::postStopped(renderer_);
  // The handlers refer to a local vector and the center is shared, so they must be removed before
  // this test returns.
  center.removeObserver(this);
  EXPECT_EQ(posted, (std::vector<std::string>{"RendererPlaying", "RendererStoppped", "RendererStoppped"}));
}

// Every kind of renderer reports a state change through the reporter: on a later turn, to the
// delegate it holds weakly, with its own id.
TEST_F(RendererReporterTest, EveryRendererKindReportsItsStateThroughIt) {
  // Each cast renderer gets a plain pointer to this manager, which therefore has to outlive it.
  cast::SessionManager sessions;
  auto castDevice = std::make_shared<cast::Device>();
  castDevice->deviceId = "cast-tv";
  // The setState function casts to the concrete class without a check, so it may only be given the
  // renderer that make of the same row produced.
  struct Kind {
    const char* name;
    std::function<std::shared_ptr<BARenderControl>()> make;
    std::function<void(BARenderControl&, BARenderState)> setState;
  };
  const Kind kinds[] = {
      {"UPnP",
       [] {
         return std::make_shared<UPnPRenderer>(SSDPDevice::make({{"usn", "uuid:upnp-tv::upnp:rootdevice"}}));
       },
       [](BARenderControl& renderer, BARenderState state) { static_cast<UPnPRenderer&>(renderer).setState(state); }},
      {"cast", [&] { return std::make_shared<CastRenderer>(castDevice, &sessions); },
       [](BARenderControl& renderer, BARenderState state) { static_cast<CastRenderer&>(renderer).setState(state); }},
      {"native player", [] { return std::make_shared<BasicRenderer>(); },
       [](BARenderControl& renderer, BARenderState state) { static_cast<BasicRenderer&>(renderer).setState(state); }},
      {"FFmpeg player", [] { return std::make_shared<AdvancedRenderer>(); },
       [](BARenderControl& renderer, BARenderState state) {
         static_cast<AdvancedRenderer&>(renderer).setState(state);
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto renderer = kind.make();
    auto delegate = std::make_shared<RecordingDelegate>();
    renderer->setDelegate(delegate);
    EXPECT_EQ(renderer->delegate(), delegate);

    kind.setState(*renderer, BARenderState::loading);
    EXPECT_TRUE(delegate->states.empty());
    dispatch::main().runUntilIdle();
    // No item was set, hence nullopt, and exactly one report may arrive for one state change.
    EXPECT_EQ(delegate->states, (std::vector<Report>{{renderer->id(), std::nullopt, BARenderState::loading, -1}}));

    // Held weakly: the renderer does not keep its delegate alive, and a report to it is dropped.
    std::weak_ptr<RecordingDelegate> watched = delegate;
    delegate.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(renderer->delegate(), nullptr);
    // No recorder is left to ask, so this step passes if the queued report finds no delegate and
    // ends quietly.
    kind.setState(*renderer, BARenderState::interrupted);
    dispatch::main().runUntilIdle();
  }
}

}  // namespace
