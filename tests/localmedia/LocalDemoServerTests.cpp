/*
 * Checks the local gallery source, which answers with fixed names and a root container, and whose
 * construction sets the date format of the shared formatter. A MediaNode placed on its root starts
 * loading but neither finishes nor reports.
 */
#include "app/localmedia/LocalDemoServer.h"

#include "app/model/MediaNode.h"
#include "app/model/SharedDateFormatter.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class LocalDemoServerTest : public testsupport::AppTest {};

TEST_F(LocalDemoServerTest, FixedAnswersAndAFormatterSetForTitles) {
  // A different format is set first, so that the next check proves the constructor changed it.
  sharedDateFormatter().setDateFormat("yyyy");
  auto source = std::make_shared<LocalDemoServer>();
  EXPECT_EQ(sharedDateFormatter().dateFormat(), "MMMM dd, yyyy");
  EXPECT_EQ(source->id(), "Local Gallery");
  EXPECT_EQ(source->name(), "Local Gallery");
  EXPECT_EQ(source->manufacture(), "kelo");
  EXPECT_EQ(source->modelName(), "kelo");
  // Joined with ||, so a single optional value that is present fails the check.
  EXPECT_FALSE(source->modelNumber() || source->host() || source->localAddress() || source->icon());
  EXPECT_TRUE(source->isReady());
  EXPECT_FALSE(source->isHearthbox());
  EXPECT_FALSE(source->isDLNAServer());
  EXPECT_EQ(source->rootItem()->id(), "0");
  EXPECT_EQ(source->rootItem()->title(), "Local Gallery");
  EXPECT_EQ(source->rootItem()->type(), BAItemType::container);

  auto other = std::make_shared<LocalDemoServer>();
  EXPECT_NE(other->rootItem(), source->rootItem()) << "each file gets a source of its own";
}

TEST_F(LocalDemoServerTest, NodeOnItNeverLoads) {
  auto source = std::make_shared<LocalDemoServer>();
  auto node = MediaNode::make(source->rootItem(), source);
  bool reported = false;
  node->callback = [&](const MediaNodePtr&, const MediaChangedPtr&) { reported = true; };
  node->loadChildren(0);
  // Runs the main queue forward so that a report queued there would have reached the callback
  // before the checks.
  dispatch::main().advance(5);
  EXPECT_FALSE(reported);
  EXPECT_TRUE(node->isLoading);
  EXPECT_FALSE(node->isLoaded);
}

}  // namespace
