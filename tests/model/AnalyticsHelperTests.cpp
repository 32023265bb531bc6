#include "app/model/AnalyticsHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/SettingsManager.h"
#include "platform/services/Analytics.h"
#include "tests/support/TestSupport.h"

namespace {

class AnalyticsHelperTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    SettingsManager::resetShared();
    AnalyticsHelper::resetForTesting();
    services::Analytics::shared().setSinkForTesting(
        [this](const std::string& name, const services::EventParameters&) { events_.push_back(name); });
  }
  void TearDown() override {
    services::Analytics::shared().setSinkForTesting(nullptr);
    SettingsManager::resetShared();
    AppTest::TearDown();
  }

  std::vector<std::string> events_;
};

TEST_F(AnalyticsHelperTest, RenderFoundGoesOutOncePerProcessAndOnlyWithTheOptIn) {
  auto& settings = *SettingsManager::shared().currentSettings;
  settings.joinedProductImprovemnetProgram = false;
  AnalyticsHelper::logEvent4RenderFound();
  EXPECT_TRUE(events_.empty());

  settings.joinedProductImprovemnetProgram = true;
  AnalyticsHelper::logEvent4RenderFound();
  AnalyticsHelper::logEvent4RenderFound();
  EXPECT_EQ(events_, (std::vector<std::string>{"FoundRender"}));
}

}  // namespace
