/*
 * Checks who is called for a post, on which thread and when, and what happens when observers come
 * and go around it. An observer registers for a name, optionally an object and an owner, and picks
 * a delivery: on the posting thread before post returns, or later on the main queue. The tests
 * write each delivery to a log and compare it, running the main queue by hand to let queued
 * deliveries through. That makes the time between a post and its queued delivery a fixed point at
 * which a test can look or remove observers.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/dispatch/MainQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using foundation::Notification;
using foundation::NotificationCenter;
using Delivery = NotificationCenter::Delivery;

class NotificationCenterTest : public testsupport::AppTest {
 protected:
  // An observer that records the names it receives.
  NotificationCenter::ObserverToken observe(std::vector<std::string>& log, const std::string& label,
                                            const std::string& name,
                                            Delivery delivery = Delivery::postingThread,
                                            const void* owner = nullptr,
                                            std::shared_ptr<void> object = nullptr) {
    // The block keeps a reference to the caller's log and a copy of the label. The log must
    // therefore outlive the deliveries, while the label may be a temporary.
    return center_.addObserver(
        owner, name, delivery,
        [&log, label](const Notification& n) { log.push_back(label + ":" + n.name); },
        std::move(object));
  }

  NotificationCenter center_;
};

TEST_F(NotificationCenterTest, PostingThreadDeliveryIsSynchronousMainQueueDeliveryIsQueued) {
  std::vector<std::string> log;
  observe(log, "sync", "Changed", Delivery::postingThread);
  observe(log, "main", "Changed", Delivery::mainQueue);

  auto object = std::make_shared<int>(7);
  center_.post("Changed", object, {{"count", 3}});
  // Nothing has run the main queue yet, so only the synchronous observer can have logged by now.
  EXPECT_EQ(log, (std::vector<std::string>{"sync:Changed"}));
  dispatch::main().runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"sync:Changed", "main:Changed"}));

  // Both see the name, the object and the user info that were posted.
  std::vector<Notification> received;
  for (Delivery delivery : {Delivery::postingThread, Delivery::mainQueue})
    center_.addObserver(nullptr, "Details", delivery,
                        [&received](const Notification& n) { received.push_back(n); });
  // The title is made a std::string on purpose: std::any keeps the exact type, so a bare literal
  // would be stored as a const char* and the cast to std::string below would throw.
  center_.post("Details", object, {{"count", 3}, {"title", std::string("x")}});
  dispatch::main().runUntilIdle();
  ASSERT_EQ(received.size(), 2u);
  for (const Notification& n : received) {
    EXPECT_EQ(n.name, "Details");
    EXPECT_EQ(n.object, object);
    EXPECT_EQ(std::any_cast<int>(n.userInfo.at("count")), 3);
    EXPECT_EQ(std::any_cast<std::string>(n.userInfo.at("title")), "x");
  }
}

TEST_F(NotificationCenterTest, PostFromAnotherThreadRunsMainQueueObserversOnTheMainQueue) {
  // Needs no atomic: the poster thread writes it, and this thread reads it only after the join,
  // which orders the two.
  std::thread::id syncThread;
  std::atomic<bool> mainRanOnMain{false};
  std::atomic<int> mainCalls{0};
  center_.addObserver(nullptr, "Event", Delivery::postingThread,
                      [&](const Notification&) { syncThread = std::this_thread::get_id(); });
  center_.addObserver(nullptr, "Event", Delivery::mainQueue, [&](const Notification&) {
    // The flag is set before the count goes up, so whoever sees the count at 1 also sees the flag.
    mainRanOnMain = dispatch::main().isCurrent();
    ++mainCalls;
  });

  std::thread poster([this] { center_.post("Event"); });
  std::thread::id posterId = poster.get_id();
  poster.join();
  EXPECT_EQ(syncThread, posterId);
  // The posting thread has ended, yet the main queue observer has not run: its block waits until
  // this thread runs the queue.
  EXPECT_EQ(mainCalls.load(), 0);
  EXPECT_TRUE(dispatch::main().runUntil([&] { return mainCalls.load() == 1; }));
  EXPECT_TRUE(mainRanOnMain.load());
}

TEST_F(NotificationCenterTest, NameAndObjectFilters) {
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  std::vector<std::string> log;
  // An empty name observes every name, so this observer appears in each expected list of the
  // table.
  observe(log, "any", "");
  observe(log, "x", "X");
  // Registered with an object as well as a name, so it should hear posts of "X" that carry that
  // object and no others.
  observe(log, "xOfA", "X", Delivery::postingThread, nullptr, a);

  struct Case {
    std::string name;
    std::shared_ptr<void> object;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"X", a, {"any:X", "x:X", "xOfA:X"}},
      {"X", b, {"any:X", "x:X"}},
      {"X", nullptr, {"any:X", "x:X"}},
      {"Y", a, {"any:Y"}},
      // An aliasing pointer to the same object is the same object.
      {"X", std::shared_ptr<void>(b, a.get()), {"any:X", "x:X", "xOfA:X"}},
  };
  // The last row's pointer shares ownership with b but points at a's integer. It must match the
  // observer of a, so what counts is the address, not the owner.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.object == a ? " with a" : c.object ? " with b" : " without object"));
    log.clear();
    center_.post(c.name, c.object);
    EXPECT_EQ(log, c.expected);
  }

  // An observed object that is gone matches nothing any more.
  a.reset();
  log.clear();
  center_.post("X");
  EXPECT_EQ(log, (std::vector<std::string>{"any:X", "x:X"}));
}

TEST_F(NotificationCenterTest, ObserverRemovedBeforeQueuedDeliveryIsNotCalled) {
  int owner = 0;
  std::vector<std::string> log;
  auto byToken = observe(log, "token", "Changed", Delivery::mainQueue);
  observe(log, "owner", "Changed", Delivery::mainQueue, &owner);
  observe(log, "kept", "Changed", Delivery::mainQueue);

  center_.post("Changed");
  // Both removals come after the post, when the deliveries are already queued. Whether an observer
  // still exists must therefore be decided when its delivery runs, not when it is queued.
  center_.removeObserver(byToken);
  center_.removeObserver(&owner);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"kept:Changed"}));
}

TEST_F(NotificationCenterTest, RemoveByOwnerAndName) {
  int ownerA = 0;
  int ownerB = 0;
  struct Case {
    const char* label;
    const void* owner;
    std::string name;
    std::vector<std::string> expected;  // after posting X then Y
  };
  const Case cases[] = {
      {"A's X", &ownerA, "X", {"aY:Y", "bX:X", "none:X"}},
      {"all of A", &ownerA, "", {"bX:X", "none:X"}},
      {"A's unobserved Z", &ownerA, "Z", {"aX:X", "aY:Y", "bX:X", "none:X"}},
      {"a null owner removes nothing", nullptr, "", {"aX:X", "aY:Y", "bX:X", "none:X"}},
  };
  // Each row gets a centre of its own, because the removal changes the set of observers for good.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NotificationCenter center;
    std::vector<std::string> log;
    auto add = [&](const void* owner, const std::string& name, const std::string& label) {
      center.addObserver(owner, name, Delivery::postingThread,
                         [&log, label](const Notification& n) { log.push_back(label + ":" + n.name); });
    };
    add(&ownerA, "X", "aX");
    add(&ownerA, "Y", "aY");
    add(&ownerB, "X", "bX");
    add(nullptr, "X", "none");  // the token is dropped: the observation lives on

    // An empty name stands for all names of that owner. With owner A and "X", only aX goes and aY
    // stays; with A and "", both go. A null owner must not match the observer that was added
    // without one.
    center.removeObserver(c.owner, c.name);
    center.post("X");
    center.post("Y");
    // Sorted, so the test does not depend on the order in which observers are called.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(NotificationCenterTest, ObserversMayChangeTheCentreFromTheirBlocks) {
  for (Delivery delivery : {Delivery::postingThread, Delivery::mainQueue}) {
    SCOPED_TRACE(delivery == Delivery::postingThread ? "posting thread" : "main queue");
    NotificationCenter center;
    std::vector<std::string> log;

    // Removes itself on its first call.
    auto self = std::make_shared<NotificationCenter::ObserverToken>();
    *self = center.addObserver(nullptr, "Once", delivery, [&, weak = std::weak_ptr(self)](
                                                             const Notification&) {
      log.push_back("once");
      // The block is made before addObserver returns its token, so it reaches the token through a
      // shared holder that is filled afterwards. The weak pointer keeps the block from prolonging
      // the holder's life.
      if (auto token = weak.lock()) center.removeObserver(*token);
    });

    // Removes a later observer of the same post, which must then not be called for it.
    NotificationCenter::ObserverToken victim;
    // Captures the token variable by reference: it is still empty here and is filled just below,
    // before the first post. In the second round the same token is removed again, which must do no
    // harm.
    center.addObserver(nullptr, "Once", delivery, [&](const Notification&) {
      log.push_back("remover");
      center.removeObserver(victim);
    });
    victim = center.addObserver(nullptr, "Once", delivery,
                                [&](const Notification&) { log.push_back("victim"); });

    // Adds an observer and posts from inside a block; the new observer sees only later posts.
    bool added = false;
    center.addObserver(nullptr, "Once", delivery, [&](const Notification&) {
      // Without the flag each post of "Once" would add one more late observer, and the second
      // round would log "late" more than once.
      if (!added) {
        added = true;
        center.addObserver(nullptr, "Once", delivery,
                           [&](const Notification&) { log.push_back("late"); });
      }
      center.post("Nested");
    });
    center.addObserver(nullptr, "Nested", delivery,
                       [&](const Notification&) { log.push_back("nested"); });

    center.post("Once");
    dispatch::main().runUntilIdle();
    // "victim" is missing because it was removed during this very post, and "late" because it was
    // added during it. "nested" is there because posting from inside a block works in both modes.
    EXPECT_EQ(log, (std::vector<std::string>{"once", "remover", "nested"}));

    // The nested post's place relative to "late" depends on the delivery mode.
    log.clear();
    center.post("Once");
    dispatch::main().runUntilIdle();
    // On the posting thread the nested post finishes first, giving remover, nested, late; on the
    // main queue it lines up behind, giving remover, late, nested. Sorting makes one expectation
    // fit both.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"late", "nested", "remover"}));
  }
}

TEST_F(NotificationCenterTest, ConcurrentPostsAndObserverChanges) {
  std::atomic<int> calls{0};
  // The one observer that stays throughout. It is called from several threads at once, so its
  // count is atomic.
  center_.addObserver(nullptr, "Tick", Delivery::postingThread, [&](const Notification&) { ++calls; });

  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < kPosts; ++i) center_.post("Tick");
    });
  // Meanwhile observers come and go on this thread.
  int churnOwner = 0;
  // The passing observers have an owner of their own, so removing by that owner leaves the
  // counting one in place while the list changes under the posts.
  for (int i = 0; i < kPosts; ++i) {
    center_.addObserver(&churnOwner, "Tick", Delivery::postingThread, [](const Notification&) {});
    center_.removeObserver(&churnOwner);
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 500 posts each make 2000: no post may miss the lasting observer or call it
  // twice, whatever was added or removed meanwhile.
  EXPECT_EQ(calls.load(), kThreads * kPosts);
}

}  // namespace
