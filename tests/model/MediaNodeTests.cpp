/*
 * Drives a tree node that loads an item's children page by page, lends thumbnails and derives
 * properties from its item. A load passes from loadChildren to a fake source, which records the
 * request until the test answers or fails it; the node then updates its children and reports
 * through its callback. A report clears that callback, so a test installs one with watch before
 * each load it wants to hear about. Retries wait on the main queue, whose clock the tests move by
 * hand. Thumbnail requests to fake items land in a shared log, which the fixture clears before
 * each test.
 */
#include "app/model/MediaNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/HearthboxItem.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/webimage/ImageCache.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

using fakes::FakeSource;

constexpr const char* kThumbUrl = "http://127.0.0.1:9/thumb/";

// A PC-server item with an optional date and thumbnail.
std::shared_ptr<HearthboxItem> boxItem(const std::string& id, std::optional<std::string> date,
                                       bool withThumbnail = true, BAItemType type = BAItemType::videoItem) {
  std::string extra;
  // A missing date leaves the element out altogether, which is not the same as an empty date.
  if (date) extra += "<dc:date>" + *date + "</dc:date>";
  if (withThumbnail) extra += "<upnp:albumArtURI>" + std::string(kThumbUrl) + id + "</upnp:albumArtURI>";
  return fakes::didlItem<HearthboxItem>(id, type, "title " + id, extra);
}

std::vector<std::string> childIds(const MediaNode& node) {
  std::vector<std::string> ids;
  for (const auto& child : node.children) ids.push_back(child->item->id());
  return ids;
}

class MediaNodeTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fakes::thumbnailLog().clear();
    source_ = std::make_shared<FakeSource>();
    node_ = MediaNode::make(fakes::container("root"), source_);
  }

  // Installs a callback that records each report: true for a change, false for none.
  void watch(const MediaNodePtr& node) {
    // The node is captured as a raw pointer and only compared. A shared pointer stored in the
    // node's own callback would keep the node alive, and the tests that release it could not work.
    node->callback = [this, expected = node.get()](const MediaNodePtr& reporter, const MediaChangedPtr& changed) {
      EXPECT_EQ(reporter.get(), expected);
      if (changed) {
        // A change arrives without index lists in every load recorded here, so a receiver cannot
        // rely on them to find what moved.
        EXPECT_FALSE(changed->addedIndexs);
        EXPECT_FALSE(changed->removedIndexs);
      }
      reports_.push_back(changed != nullptr);
    };
  }
  void watch() { watch(node_); }

  // A loaded node with `count` children "i0"...
  void loadFirstPage(size_t count) {
    // The report of this first load uses up the callback and is then erased. A test that wants to
    // hear of its next load must call watch again, and finds only its own reports.
    watch();
    node_->loadChildren(0);
    source_->answerLast(0, fakes::items(count));
    reports_.clear();
  }

  std::shared_ptr<FakeSource> source_;
  MediaNodePtr node_;
  std::vector<bool> reports_;
};

// --- Loading pages ---

TEST_F(MediaNodeTest, FirstPageAsksFiftyAndReportsOnceThenClearsTheCallback) {
  watch();
  node_->loadChildren(0);
  ASSERT_EQ(source_->requests.size(), 1u);
  EXPECT_EQ(source_->requests[0].container, node_->item);
  EXPECT_EQ(source_->requests[0].firstIndex, 0);
  EXPECT_EQ(source_->requests[0].maxResults, 50);
  // The request is out but unanswered: the node is busy and has told nobody anything yet.
  EXPECT_TRUE(node_->isLoading);
  EXPECT_TRUE(reports_.empty());

  source_->answerLast(0, fakes::items(3));
  EXPECT_EQ(childIds(*node_), (std::vector<std::string>{"i0", "i1", "i2"}));
  EXPECT_TRUE(node_->isLoaded);
  EXPECT_FALSE(node_->isLoading);
  EXPECT_EQ(reports_, std::vector<bool>{true});
  EXPECT_FALSE(node_->callback);
  // Children take over the source of their parent, which is what lets them load their own
  // children.
  for (const auto& child : node_->children) EXPECT_EQ(child->browsing, node_->browsing);
}

TEST_F(MediaNodeTest, LoadedNodeAskedForTheFirstPageReportsNoChangeWithoutAskingTheSource) {
  loadFirstPage(2);
  watch();
  // Index 0 on a loaded node is answered inside the call with a null change. Clearing isLoaded
  // first is what forces a real reload.
  node_->loadChildren(0);
  EXPECT_EQ(source_->requests.size(), 1u);
  EXPECT_EQ(reports_, std::vector<bool>{false});
  EXPECT_FALSE(node_->callback);
}

TEST_F(MediaNodeTest, SourceThatAnswersInsideTheCallWorks) {
  // The callback takes the container, the first index, the items, the success flag and the number
  // of entries covered. Since it runs before loadChildren has returned, the node must set
  // isLoading before it calls the source; set afterwards, the flag would stay true for good.
  source_->answerAtOnce = [this](const FakeSource::Request& request) {
    request.callback(request.container, 0, fakes::items(2), true, 2);
  };
  watch();
  node_->loadChildren(0);
  EXPECT_EQ(reports_, std::vector<bool>{true});
  EXPECT_EQ(node_->children.size(), 2u);
  EXPECT_FALSE(node_->isLoading);
}

TEST_F(MediaNodeTest, ContinuationPages) {
  struct Case {
    const char* name;
    size_t have;
    int answeredIndex;
    size_t received;
    size_t expectedChildren;
    bool expectedChange;
  };
  // A page is appended only when its index equals the number of children. With 40 children, an
  // answer for 50 would leave a gap of ten, and with 50, an answer for 20 would repeat entries.
  // Both are left out yet still reported as a change; only the empty page at the end reports none.
  const Case cases[] = {
      {"appended at the end", 50, 50, 3, 53, true},
      {"empty page at the end changes nothing", 50, 50, 0, 50, false},
      {"answer for 50 while only 40 exist appends nothing", 40, 50, 3, 40, true},
      {"answer for an earlier index appends nothing", 50, 20, 3, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new node, because the children and the loaded flag of the last one would
    // carry over.
    node_ = MediaNode::make(fakes::container("root"), source_);
    loadFirstPage(c.have);
    watch();
    node_->loadChildren(static_cast<int>(c.have));
    EXPECT_EQ(source_->requests.back().firstIndex, static_cast<int>(c.have));
    EXPECT_EQ(source_->requests.back().maxResults, 50);
    source_->answerLast(c.answeredIndex, fakes::items(c.received, "n"));
    EXPECT_EQ(node_->children.size(), c.expectedChildren);
    EXPECT_EQ(reports_, std::vector<bool>{c.expectedChange});
    // Three received items are named n0 to n2, so n2 must be last if the page was appended in
    // order.
    if (c.expectedChildren > c.have) {
      EXPECT_EQ(node_->children.back()->item->id(), "n2");
    }
  }
}

TEST_F(MediaNodeTest, PagesAdvanceByTheEntriesTheSourceCoveredNotByTheChildren) {
  // A server page of 50 entries of which 2 were left out (items the app cannot show).
  watch();
  node_->loadChildren(0);
  // The source delivers 48 items but covered 50 entries. Continuing from the child count, 48,
  // would ask for the last two entries again; nextIndex therefore moves to 50.
  source_->answer(0, 0, fakes::items(48), true, 50);
  EXPECT_EQ(node_->children.size(), 48u);
  EXPECT_EQ(node_->nextIndex, 50);

  watch();
  node_->loadChildren(node_->nextIndex);
  EXPECT_EQ(source_->requests.back().firstIndex, 50);
  source_->answer(1, 50, fakes::items(3, "n"), true, 3);
  EXPECT_EQ(node_->children.size(), 51u);
  EXPECT_EQ(node_->children.back()->item->id(), "n2");
  EXPECT_EQ(node_->nextIndex, 53);

  // A source that says it covered fewer entries than it delivered never moves the position back.
  watch();
  node_->loadChildren(node_->nextIndex);
  source_->answer(2, 53, fakes::items(4, "m"), true, 1);
  // The position moves by the larger of the two counts: 53 plus 4 delivered items is 57, where the
  // claimed single entry would have given 54.
  EXPECT_EQ(node_->nextIndex, 57);
}

TEST_F(MediaNodeTest, ReloadedFirstPageIsMergedIntoTheChildren) {
  struct Case {
    const char* name;
    std::vector<BAMediaItemPtr> answer;
    bool expectedChange;
  };
  const Case cases[] = {
      {"same ids and titles", {fakes::item("i0"), fakes::item("i1"), fakes::item("i2")}, false},
      {"one title differs", {fakes::item("i0"), fakes::item("i1", "renamed"), fakes::item("i2")}, true},
      {"one id differs", {fakes::item("i0"), fakes::item("x"), fakes::item("i2")}, true},
      {"order differs", {fakes::item("i1"), fakes::item("i0"), fakes::item("i2")}, true},
      {"fewer items", {fakes::item("i0"), fakes::item("i1")}, true},
      {"empty answer", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_ = MediaNode::make(fakes::container("root"), source_);
    loadFirstPage(3);
    // The copy keeps the old children alive, so their addresses cannot be reused and comparing
    // pointers below really tells old children from new ones.
    auto before = node_->children;
    before[0]->isSwitched = true;  // state a screen left on a child must survive an unchanged reload

    node_->isLoaded = false;  // as a screen does to reload from the source
    watch();
    node_->loadChildren(0);
    source_->answerLast(0, c.answer);

    EXPECT_EQ(reports_, std::vector<bool>{c.expectedChange});
    EXPECT_TRUE(node_->isLoaded);
    ASSERT_EQ(node_->children.size(), c.answer.size());
    for (size_t i = 0; i < c.answer.size(); ++i) {
      EXPECT_EQ(node_->children[i]->item->id(), c.answer[i]->id());
      // Any difference in ids, titles, order or count replaces the whole list, so state kept on a
      // child is lost. Only an identical answer keeps the old child objects.
      if (c.expectedChange) {
        // Every child is new, also those whose item did not change.
        if (i < before.size()) {
          EXPECT_NE(node_->children[i], before[i]);
        }
      } else {
        EXPECT_EQ(node_->children[i], before[i]);
      }
    }
  }
}

TEST_F(MediaNodeTest, ReloadedPcServerItemsAlsoCompareTheirDates) {
  struct Case {
    const char* name;
    std::vector<BAMediaItemPtr> before;
    std::vector<BAMediaItemPtr> after;
    bool expectedChange;
    std::vector<std::string> expectedEvicted;  // thumbnail URLs dropped from the image cache
  };
  const std::string thumb1 = std::string(kThumbUrl) + "b1";
  // A moved or new date counts as a change and drops that item's cached thumbnail: its URL stays
  // the same, so the cache would otherwise go on returning the old picture. In the last case the
  // count grows from one to two, so the list is replaced without comparing dates and the picture
  // of b0 stays cached although its date moved.
  const Case cases[] = {
      {"same dates",
       {boxItem("b0", "2024-01-01"), boxItem("b1", "2024-01-02")},
       {boxItem("b0", "2024-01-01"), boxItem("b1", "2024-01-02")},
       false,
       {}},
      {"one date moved",
       {boxItem("b0", "2024-01-01"), boxItem("b1", "2024-01-02")},
       {boxItem("b0", "2024-01-01"), boxItem("b1", "2024-02-02")},
       true,
       {thumb1}},
      {"a date appeared",
       {boxItem("b0", std::nullopt), boxItem("b1", std::nullopt)},
       {boxItem("b0", std::nullopt), boxItem("b1", "2024-02-02")},
       true,
       {thumb1}},
      {"both dates moved",
       {boxItem("b0", "1"), boxItem("b1", "1")},
       {boxItem("b0", "2"), boxItem("b1", "2")},
       true,
       {std::string(kThumbUrl) + "b0", thumb1}},
      {"moved date without a thumbnail", {boxItem("b0", "1", false)}, {boxItem("b0", "2", false)}, true, {}},
      {"dates of plain server items do not count",
       {fakes::didlItem("u0", BAItemType::videoItem, "title u0", "<dc:date>1</dc:date>")},
       {fakes::didlItem("u0", BAItemType::videoItem, "title u0", "<dc:date>2</dc:date>")},
       false,
       {}},
      {"count changed: nothing compared", {boxItem("b0", "1")}, {boxItem("b0", "2"), boxItem("b1", "2")}, true, {}},
  };
  auto& cache = webimage::ImageCache::shared();
  const auto thumbnail = graphics::Image::solid({2, 2}, graphics::Color{}, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    for (const auto& old : c.before) {
      // A picture is stored under this URL even for an item that names no thumbnail. That case
      // then shows that a moved date drops nothing from the cache when the item has no URL to
      // drop.
      auto key = std::string(kThumbUrl) + old->id();
      cache.store(thumbnail, key, false);
      keys.push_back(key);
    }
    node_ = MediaNode::make(fakes::container("root"), source_);
    // No callback is installed for this first load, so the node must also cope with an empty one.
    node_->loadChildren(0);
    source_->answerLast(0, c.before);
    node_->isLoaded = false;
    watch();
    node_->loadChildren(0);
    source_->answerLast(0, c.after);
    EXPECT_EQ(reports_, std::vector<bool>{c.expectedChange});
    // This test does not go through loadFirstPage, so it has to erase the reports between cases
    // itself.
    reports_.clear();

    std::vector<std::string> evicted;
    for (const auto& key : keys) {
      if (!cache.imageFromMemory(key)) evicted.push_back(key);
    }
    EXPECT_EQ(evicted, c.expectedEvicted);
    // The cache is shared by the whole process; pictures left in it would leak into the next case
    // and into other tests.
    cache.clearMemory();
  }
}

// --- Failures and the retry ---

TEST_F(MediaNodeTest, TwoFailuresReportOneChangeAfterExactlyOneRetryOneSecondLater) {
  watch();
  // Starting at 50 and not at 0 shows that the retry repeats the index of the failed request.
  node_->loadChildren(50);
  source_->failLast();
  // The first failure stays silent. The node goes on counting as loading during the wait, so a
  // second load cannot slip in beside the retry.
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(node_->isLoading);
  EXPECT_EQ(node_->retryCount, 1);

  // The two steps pin the delay from both sides: nothing at 0.99 seconds, the retry at 1.00.
  dispatch::main().advance(0.99);
  EXPECT_EQ(source_->requests.size(), 1u);
  dispatch::main().advance(0.01);
  ASSERT_EQ(source_->requests.size(), 2u);
  EXPECT_EQ(source_->requests[1].container, node_->item);
  EXPECT_EQ(source_->requests[1].firstIndex, 50);
  EXPECT_EQ(source_->requests[1].maxResults, 50);

  source_->failLast();
  // The final failure is reported as a change, not as none, although no child was added. A
  // receiver has to look at isLoaded to tell it from a success.
  EXPECT_EQ(reports_, std::vector<bool>{true});
  EXPECT_FALSE(node_->isLoading);
  EXPECT_FALSE(node_->isLoaded);
  EXPECT_TRUE(node_->children.empty());
  dispatch::main().advance(10);
  EXPECT_EQ(source_->requests.size(), 2u);
}

TEST_F(MediaNodeTest, RetryThatSucceedsLoadsThePageAndTheNextLoadMayRetryAgain) {
  watch();
  node_->loadChildren(0);
  source_->failLast();
  dispatch::main().advance(1);
  source_->answerLast(0, fakes::items(2));
  EXPECT_EQ(reports_, std::vector<bool>{true});
  EXPECT_EQ(node_->children.size(), 2u);

  // A later load starts with its own retry.
  watch();
  node_->loadChildren(2);
  // The count returns to 0 when a new load starts, not merely when one succeeds; left at 1, it
  // would deny this load its retry.
  EXPECT_EQ(node_->retryCount, 0);
  source_->failLast();
  dispatch::main().advance(1);
  // Two loads with one retry each make four requests.
  EXPECT_EQ(source_->requests.size(), 4u);
}

TEST_F(MediaNodeTest, SourceThatFailsInsideTheCallIsRetriedOnceFromTheQueue) {
  source_->answerAtOnce = [](const FakeSource::Request& request) {
    request.callback(request.container, request.firstIndex, {}, false, 0);
  };
  watch();
  node_->loadChildren(0);
  // The retry is queued even when the failure arrives inside the call, so the source is not called
  // again from within its own callback.
  EXPECT_EQ(source_->requests.size(), 1u);
  dispatch::main().advance(1);
  EXPECT_EQ(source_->requests.size(), 2u);
  EXPECT_EQ(reports_, std::vector<bool>{true});
  dispatch::main().advance(5);
  EXPECT_EQ(source_->requests.size(), 2u);
}

// --- Callbacks and repeated calls ---

TEST_F(MediaNodeTest, RepeatedLoadWhileLoadingSendsNothingAndTheRunningLoadReportsOnce) {
  watch();
  node_->loadChildren(0);
  node_->loadChildren(0);
  // A call for another index is dropped as well; it is not kept for later.
  node_->loadChildren(50);
  EXPECT_EQ(source_->requests.size(), 1u);
  source_->answerLast(0, fakes::items(1));
  EXPECT_EQ(reports_, std::vector<bool>{true});
}

TEST_F(MediaNodeTest, CallbackMayInstallTheNextCallbackAndLoadAgain) {
  int pagesSeen = 0;
  // The function is declared before it is assigned because its body refers to itself. It is
  // captured by reference and must outlive every load of this test.
  std::function<void(const MediaNodePtr&, const MediaChangedPtr&)> onPage;
  onPage = [&](const MediaNodePtr& node, const MediaChangedPtr&) {
    ++pagesSeen;
    if (pagesSeen == 1) {
      // The node has to clear its callback before it calls it. Clearing afterwards would wipe out
      // the one installed here, and the second page would go unreported.
      node->callback = onPage;
      node->loadChildren(static_cast<int>(node->children.size()));
    }
  };
  node_->callback = onPage;
  node_->loadChildren(0);
  source_->answerLast(0, fakes::items(50));
  ASSERT_EQ(source_->requests.size(), 2u);
  EXPECT_EQ(source_->requests[1].firstIndex, 50);
  EXPECT_TRUE(node_->callback);
  source_->answerLast(50, fakes::items(10, "n"));
  EXPECT_EQ(pagesSeen, 2);
  EXPECT_EQ(node_->children.size(), 60u);
  EXPECT_FALSE(node_->callback);
}

// --- Reset and late answers ---

TEST_F(MediaNodeTest, ResetCancelsTheLoadAndItsLateAnswerIsDropped) {
  loadFirstPage(2);
  watch();
  node_->loadChildren(2);
  node_->reset(false);
  EXPECT_FALSE(node_->isLoading);
  EXPECT_EQ(source_->cancelCount, 1);
  EXPECT_TRUE(node_->isLoaded);
  EXPECT_EQ(node_->children.size(), 2u);
  EXPECT_TRUE(node_->callback);  // kept for the next load

  // The last request is the cancelled one. A source may still answer after a cancel, so the node
  // itself must ignore what comes in.
  source_->answerLast(2, fakes::items(3, "late"));
  EXPECT_EQ(node_->children.size(), 2u);
  EXPECT_TRUE(reports_.empty());

  // The next load is a fresh request that reports normally.
  node_->loadChildren(2);
  ASSERT_EQ(source_->requests.size(), 3u);
  source_->answerLast(2, fakes::items(1, "n"));
  EXPECT_EQ(reports_, std::vector<bool>{true});
  EXPECT_EQ(childIds(*node_), (std::vector<std::string>{"i0", "i1", "n0"}));
}

TEST_F(MediaNodeTest, ResetDuringTheRetryWaitCancelsTheRetry) {
  watch();
  node_->loadChildren(0);
  source_->failLast();
  node_->reset(false);
  // The failed request is already over, so only the queued retry is left to stop. Five seconds run
  // well past the moment it would have fired.
  dispatch::main().advance(5);
  EXPECT_EQ(source_->requests.size(), 1u);
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(node_->isLoading);
}

TEST_F(MediaNodeTest, ResetOfAnIdleNodeCancelsNothing) {
  loadFirstPage(1);
  node_->reset(true);
  EXPECT_EQ(source_->cancelCount, 0);
}

TEST_F(MediaNodeTest, RecursiveResetReachesEveryDescendant) {
  loadFirstPage(2);
  auto child = node_->children[1];
  child->loadChildren(0);
  // The grandchild is added by hand because the child's own request must stay unanswered for the
  // child to remain loading.
  child->children.push_back(MediaNode::make(fakes::container("g"), source_));
  auto grandchild = child->children[0];
  grandchild->loadChildren(0);
  node_->loadChildren(2);
  ASSERT_TRUE(child->isLoading && grandchild->isLoading && node_->isLoading);

  node_->reset(false);
  EXPECT_EQ(source_->cancelCount, 1);
  EXPECT_TRUE(child->isLoading);

  node_->reset(true);
  // The first reset cancelled one load. The second finds the node itself idle and adds the child's
  // and the grandchild's, which makes three.
  EXPECT_EQ(source_->cancelCount, 3);
  EXPECT_FALSE(child->isLoading);
  EXPECT_FALSE(grandchild->isLoading);
}

TEST_F(MediaNodeTest, AnswersForAReleasedNodeAreDropped) {
  watch();
  node_->loadChildren(0);
  std::weak_ptr<MediaNode> weak = node_;
  // This drops the last shared pointer while a request is in flight, so the source's callback may
  // hold the node only weakly.
  node_.reset();
  ASSERT_TRUE(weak.expired());  // nothing in flight keeps the node alive
  source_->answerLast(0, fakes::items(2));
  // The same request is now failed after being answered. Neither may touch the released node, and
  // the failure must not queue a retry.
  source_->failLast();
  dispatch::main().advance(2);
  EXPECT_EQ(source_->requests.size(), 1u);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MediaNodeTest, RetryOfAReleasedNodeSendsNothing) {
  watch();
  node_->loadChildren(0);
  source_->failLast();
  // Here the node goes away during the wait for the retry, so the queued task may not own it
  // either.
  node_.reset();
  dispatch::main().advance(2);
  EXPECT_EQ(source_->requests.size(), 1u);
}

TEST_F(MediaNodeTest, AnswerToAnEarlierRequestAfterTheScreenRestartedTheLoadIsDropped) {
  watch();
  node_->loadChildren(0);
  // Unlike reset, this leaves the first request running. Both requests ask for index 0, so the
  // index cannot tell their answers apart; the node must know which request an answer belongs to.
  node_->isLoading = false;  // a screen clears the flag to reload
  node_->loadChildren(0);
  ASSERT_EQ(source_->requests.size(), 2u);
  source_->answer(0, 0, fakes::items(5, "old"));
  EXPECT_TRUE(node_->children.empty());
  source_->answer(1, 0, fakes::items(2));
  EXPECT_EQ(childIds(*node_), (std::vector<std::string>{"i0", "i1"}));
  EXPECT_EQ(reports_, std::vector<bool>{true});
}

// --- Derived properties ---

TEST_F(MediaNodeTest, MusicContainersMarkEverythingBelowThem) {
  struct Case {
    const char* name;
    std::optional<std::string> parentClass;
    bool parentIsMusic;
    bool expected;
  };
  const Case cases[] = {
      {"music container", "Music", false, true}, {"music in another case", "mUSIC", false, true},
      {"under music", "Album", true, true},      {"no class under music", std::nullopt, true, true},
      {"elsewhere", "Album", false, false},      {"no class", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = MediaNode::make(fakes::container("p", c.parentClass), source_);
    parent->isMusicItem = c.parentIsMusic;
    parent->loadChildren(0);
    // The child's own class is Album, so a mark on it can only come from its parent, either from
    // the parent's class or from the parent's own mark.
    source_->answerLast(0, {fakes::container("c", "Album")});
    ASSERT_EQ(parent->children.size(), 1u);
    EXPECT_EQ(parent->children[0]->isMusicItem, c.expected);

    // The mark is carried further down by continuation pages too.
    auto child = parent->children[0];
    // The first page and a continuation add children in different ways, and a mark missing from
    // either would show up below.
    child->loadChildren(0);
    source_->answerLast(0, fakes::items(1));
    child->loadChildren(1);
    source_->answerLast(1, fakes::items(1, "n"));
    ASSERT_EQ(child->children.size(), 2u);
    EXPECT_EQ(child->children[0]->isMusicItem, c.expected);
    EXPECT_EQ(child->children[1]->isMusicItem, c.expected);
  }
}

TEST_F(MediaNodeTest, GroupsOfItemsOfThisComputer) {
  struct Case {
    std::optional<std::string> itemClass;
    bool expected;
  };
  // The whole class name is compared, ignoring case but not spaces: PHOTOS matches, while Songs
  // with a trailing space and AllMovies without its inner space do not.
  const Case cases[] = {
      {"Titles", true},           {"songs", true},
      {"Marked", true},           {"Movies", true},
      {"All Movies", true},       {"RecentlyAdded", true},
      {"RecentlyModified", true}, {"RecentlyPlayed", true},
      {"Recently Added", true},   {"Recently Modified", true},
      {"Recently Played", true},  {"recently viewed", true},
      {"Lately released", true},  {"Videos", true},
      {"PHOTOS", true},           {"photo", true},
      {"Album", false},           {"AllMovies", false},
      {"Songs ", false},          {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itemClass.value_or("(absent)"));
    auto node = MediaNode::make(fakes::container("g", c.itemClass), source_);
    EXPECT_EQ(node->isGroup(), c.expected);
  }
}

TEST_F(MediaNodeTest, GroupsOfServerItems) {
  struct Case {
    const char* upnpClass;
    bool expected;
  };
  // For server items the last part of the UPnP class decides. Videos, Photos and photo do not
  // count here although they do for items of this computer, so the two lists must stay separate.
  const Case cases[] = {
      {"object.container.Titles", true},  {"object.container.Recently Played", true}, {"object.container.songs", true},
      {"object.container.Videos", false}, {"object.container.Photos", false},         {"object.container.photo", false},
      {"object.container.album", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upnpClass);
    auto plain = MediaNode::make(fakes::didlItem("u", BAItemType::container, "u", "", c.upnpClass), source_);
    EXPECT_EQ(plain->isGroup(), c.expected);
    auto box =
        MediaNode::make(fakes::didlItem<HearthboxItem>("b", BAItemType::container, "b", "", c.upnpClass), source_);
    EXPECT_EQ(box->isGroup(), c.expected);
  }
}

TEST_F(MediaNodeTest, ItemClassMatchesIgnoresCaseAndNeedsAClass) {
  auto node = MediaNode::make(fakes::container("c", "Music"), source_);
  EXPECT_TRUE(node->itemClassMatches("music"));
  EXPECT_TRUE(node->itemClassMatches("MUSIC"));
  EXPECT_FALSE(node->itemClassMatches("Musi"));
  auto bare = MediaNode::make(fakes::container("c"), source_);
  // An absent class matches nothing, not even an empty name.
  EXPECT_FALSE(bare->itemClassMatches(""));
}

TEST_F(MediaNodeTest, DurationInSeconds) {
  struct Case {
    std::optional<std::string> text;
    double expected;
  };
  // The fields count from the right as seconds, minutes and hours, so 1:02:03 is 3600 + 120 + 3 =
  // 3723. A fourth field is ignored: 1:2:3:4 gives 7200 + 180 + 4 = 7384. A field that is empty or
  // not a number counts as 0, and a minus sign is kept.
  const Case cases[] = {
      {"1:02:03", 3723}, {"02:03", 123},    {"45", 45}, {"0:03:25.000", 205}, {"x:10", 10},
      {":01:05", 65},    {"1:2:3:4", 7384}, {"", 0},    {std::nullopt, 0},    {"-1:00:00", -3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    auto node = MediaNode::make(
        std::make_shared<fakes::FakeItem>("v", "video", BAItemType::videoItem, std::nullopt, c.text), source_);
    EXPECT_DOUBLE_EQ(node->durationInSeconds(), c.expected);
  }
}

// --- Thumbnails and previews ---

// What one asker (a cell) was answered, in order.
struct Answers {
  std::vector<std::optional<graphics::Image>> images;
  // The completion points back to this object, so it must outlive every request it was given to.
  BAMediaItem::ImageCompletion completion() {
    return [this](std::optional<graphics::Image> image) { images.push_back(std::move(image)); };
  }
};

graphics::Image picture(double side) {
  return graphics::Image::solid({side, side}, graphics::Color{}, true);
}

TEST_F(MediaNodeTest, ThumbnailIsTheItemsOwnAtThePixelSize) {
  auto node = MediaNode::make(fakes::item("v1"), source_);
  Answers cell;
  PictureRequest request = node->loadThumbnail({160, 90}, cell.completion());
  ASSERT_EQ(fakes::thumbnailLog().size(), 1u);
  EXPECT_EQ(fakes::thumbnailLog()[0].itemId, "v1");
  EXPECT_EQ(fakes::thumbnailLog()[0].size, (graphics::Size{160, 90}));
  EXPECT_TRUE(source_->requests.empty());

  fakes::thumbnailLog()[0].completion(picture(3));
  ASSERT_EQ(cell.images.size(), 1u);
  EXPECT_EQ(cell.images[0]->size(), (graphics::Size{3, 3}));
  request.cancel();
  EXPECT_TRUE(*fakes::thumbnailLog()[0].cancelled) << "the item's own request is the one handed back";
}

TEST_F(MediaNodeTest, SubThumbnailFetchesOneChildAndAnswersTheLatestRequest) {
  Answers first, latest;
  node_->loadSubThumbnail({40, 40}, first.completion());
  // The second call finds the fetch under way and only replaces the waiting completion and size.
  // One answer from the source then serves the latest asker, at 80 by 80.
  node_->loadSubThumbnail({80, 80}, latest.completion());
  ASSERT_EQ(source_->requests.size(), 1u);
  EXPECT_EQ(source_->requests[0].firstIndex, 0);
  EXPECT_EQ(source_->requests[0].maxResults, 1);
  EXPECT_TRUE(node_->isSubThumbnailLoading);

  source_->answerLast(0, fakes::items(1, "first"));
  EXPECT_FALSE(node_->isSubThumbnailLoading);
  EXPECT_FALSE(node_->subThumbnailCallback);
  ASSERT_TRUE(node_->subItemForThumbnail);
  EXPECT_EQ(node_->subItemForThumbnail->item->id(), "first0");
  EXPECT_TRUE(node_->children.empty());  // borrowing does not load the node
  ASSERT_EQ(fakes::thumbnailLog().size(), 1u);
  EXPECT_EQ(fakes::thumbnailLog()[0].itemId, "first0");
  EXPECT_EQ(fakes::thumbnailLog()[0].size, (graphics::Size{80, 80}));
  fakes::thumbnailLog()[0].completion(picture(2));
  EXPECT_TRUE(first.images.empty()) << "a replaced request gets nothing";
  ASSERT_EQ(latest.images.size(), 1u);

  // Known now: no second fetch.
  Answers again;
  node_->loadSubThumbnail({40, 40}, again.completion());
  EXPECT_EQ(source_->requests.size(), 1u);
  ASSERT_EQ(fakes::thumbnailLog().size(), 2u);
  fakes::thumbnailLog().back().completion(picture(2));
  EXPECT_EQ(again.images.size(), 1u);
}

// A cell reused for another item before the fetch answers cancels its request: the child's
// thumbnail is not even asked for.
TEST_F(MediaNodeTest, SubThumbnailCancelledBeforeTheFetchAnswersAsksNothing) {
  Answers cell;
  PictureRequest request = node_->loadSubThumbnail({40, 40}, cell.completion());
  request.cancel();
  source_->answerLast(0, fakes::items(1));
  EXPECT_TRUE(fakes::thumbnailLog().empty());
  EXPECT_TRUE(cell.images.empty());
  // The fetched child is remembered even though nobody waits for it any more, so a later call
  // needs no second fetch.
  EXPECT_TRUE(node_->subItemForThumbnail);
}

TEST_F(MediaNodeTest, CancellingABorrowedThumbnailCancelsTheChildsRequest) {
  loadFirstPage(2);
  Answers cell;
  PictureRequest request = node_->loadSubThumbnail({40, 40}, cell.completion());
  ASSERT_EQ(fakes::thumbnailLog().size(), 1u);
  EXPECT_EQ(fakes::thumbnailLog()[0].itemId, "i0");
  EXPECT_EQ(source_->requests.size(), 1u) << "loaded children need no fetch";
  EXPECT_FALSE(*fakes::thumbnailLog()[0].cancelled);
  // The caller holds a request of the container, yet cancelling it must reach the request made to
  // the child on its behalf.
  request.cancel();
  EXPECT_TRUE(*fakes::thumbnailLog()[0].cancelled);
}

TEST_F(MediaNodeTest, SubThumbnailWithNothingToBorrowAnswersNothing) {
  struct Case {
    const char* name;
    std::vector<BAMediaItemPtr> answer;
    bool success;
  };
  const Case cases[] = {{"empty container", {}, true}, {"failed fetch", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_ = MediaNode::make(fakes::container("root"), source_);
    Answers cell;
    node_->loadSubThumbnail({40, 40}, cell.completion());
    source_->answerLast(0, c.answer, c.success);
    EXPECT_FALSE(node_->isSubThumbnailLoading);
    EXPECT_TRUE(fakes::thumbnailLog().empty());
    // The asker is not called at all, not even with an empty image, so it must not wait for an
    // answer.
    EXPECT_TRUE(cell.images.empty());
  }
}

TEST_F(MediaNodeTest, SubThumbnailOfANonContainerDoesNothing) {
  auto node = MediaNode::make(fakes::item("v"), source_);
  Answers cell;
  // The returned request is empty and tests as false, which tells the caller that nothing was
  // started.
  EXPECT_FALSE(node->loadSubThumbnail({40, 40}, cell.completion()));
  EXPECT_TRUE(source_->requests.empty());
  EXPECT_TRUE(fakes::thumbnailLog().empty());
  EXPECT_TRUE(cell.images.empty());
}

TEST_F(MediaNodeTest, SubThumbnailFetchAfterResetOrReleaseIsDropped) {
  Answers cell;
  node_->loadSubThumbnail({40, 40}, cell.completion());
  node_->reset(false);
  EXPECT_FALSE(node_->isSubThumbnailLoading);
  // A reset also cancels the fetch of the single child, not just page loads.
  EXPECT_EQ(source_->cancelCount, 1);
  source_->answerLast(0, fakes::items(1));
  EXPECT_FALSE(node_->subItemForThumbnail);
  EXPECT_TRUE(fakes::thumbnailLog().empty());

  // The parked request stays; a new call fetches again. Then the node goes away before the answer.
  node_->loadSubThumbnail({40, 40}, cell.completion());
  ASSERT_EQ(source_->requests.size(), 2u);
  node_.reset();
  source_->answerLast(0, fakes::items(1));
  EXPECT_TRUE(fakes::thumbnailLog().empty());
  EXPECT_TRUE(cell.images.empty());
}

TEST_F(MediaNodeTest, PcServerContainerWithoutAThumbnailBorrowsItsFirstChilds) {
  auto node = MediaNode::make(boxItem("album", std::nullopt, false, BAItemType::container), source_);
  Answers cell;
  node->loadThumbnail({120, 120}, cell.completion());
  ASSERT_EQ(source_->requests.size(), 1u);
  // The child is asked for under this node's own item, and just one entry is fetched, not a full
  // page.
  EXPECT_EQ(source_->requests[0].container, node->item);
  EXPECT_EQ(source_->requests[0].firstIndex, 0);
  EXPECT_EQ(source_->requests[0].maxResults, 1);

  source_->answerLast(0, {fakes::item("track")});
  ASSERT_EQ(fakes::thumbnailLog().size(), 1u);
  EXPECT_EQ(fakes::thumbnailLog()[0].itemId, "track");
  EXPECT_EQ(fakes::thumbnailLog()[0].size, (graphics::Size{120, 120}));
  fakes::thumbnailLog()[0].completion(picture(4));
  ASSERT_EQ(cell.images.size(), 1u);
  EXPECT_EQ(cell.images[0]->size(), (graphics::Size{4, 4}));

  // The same cell reused for another item before the answer: its request is cancelled, and the
  // borrowed thumbnail is never asked for.
  auto other = MediaNode::make(boxItem("album2", std::nullopt, false, BAItemType::container), source_);
  Answers reused;
  PictureRequest borrowing = other->loadThumbnail({120, 120}, reused.completion());
  borrowing.cancel();
  fakes::thumbnailLog().clear();
  source_->answerLast(0, {fakes::item("track2")});
  EXPECT_TRUE(fakes::thumbnailLog().empty());
  EXPECT_TRUE(reused.images.empty());
}

TEST_F(MediaNodeTest, OnlyPcServerContainersWithoutAThumbnailBorrowOne) {
  struct Case {
    const char* name;
    BAMediaItemPtr item;
  };
  const Case cases[] = {
      {"PC-server container with a thumbnail", boxItem("a", std::nullopt, true, BAItemType::container)},
      {"PC-server video without a thumbnail", boxItem("v", std::nullopt, false, BAItemType::videoItem)},
      {"plain server container", fakes::upnpItem("c", BAItemType::container)},
      {"folder of this computer", fakes::container("f")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers cell;
    // The node is a temporary and is gone after this statement. That is enough, because a
    // borrowing node sends its request to the source inside the call.
    MediaNode::make(c.item, source_)->loadThumbnail({40, 40}, cell.completion());
    EXPECT_TRUE(source_->requests.empty());
  }
  // The folder of this computer is a FakeItem: it was asked for its own thumbnail.
  ASSERT_EQ(fakes::thumbnailLog().size(), 1u);
  EXPECT_EQ(fakes::thumbnailLog()[0].itemId, "f");
}

TEST_F(MediaNodeTest, PreviewImageUsesTheSettingsAndAnswersFromTheMainQueue) {
  // The settings are shared by the whole process. They are reset here for a known start and again
  // at the end, so the changes below do not reach other tests.
  SettingsManager::resetShared();
  auto& settings = *SettingsManager::shared().currentSettings;
  settings.transcoding = Transcoding::off;
  settings.videoQuality = Quality::low;
  settings.resolution = TVResolution::ultraHD;
  auto item = fakes::item("p", "photo", BAItemType::imageItem);
  auto node = MediaNode::make(item, source_);
  Answers page;

  node->loadPreviewImage(page.completion());
  ASSERT_TRUE(item->previewOption);
  EXPECT_EQ(item->previewOption->transcoding, Transcoding::off);
  EXPECT_EQ(item->previewOption->quality, Quality::low);
  EXPECT_EQ(item->previewOption->outResolution, TVResolution::ultraHD);
  EXPECT_FALSE(item->previewHadProgress);

  ASSERT_TRUE(item->previewCompletion);
  // The item answers directly, but the node passes the image on through the main queue, so the
  // page sees nothing until the queue runs.
  item->previewCompletion(graphics::Image::solid({4, 3}, graphics::Color{}, true));
  EXPECT_TRUE(page.images.empty()) << "never before the main queue runs";
  dispatch::main().runUntilIdle();
  ASSERT_EQ(page.images.size(), 1u);
  ASSERT_TRUE(page.images[0]);
  EXPECT_EQ(page.images[0]->size(), (graphics::Size{4, 3}));

  // No image is no answer; no completion asks nothing.
  item->previewCompletion(std::nullopt);
  dispatch::main().runUntilIdle();
  EXPECT_EQ(page.images.size(), 1u);
  // Clearing the recorded option makes the check below meaningful: it would be set again if the
  // item were asked.
  item->previewOption.reset();
  node->loadPreviewImage(nullptr);
  EXPECT_FALSE(item->previewOption);
  SettingsManager::resetShared();
}

}  // namespace
