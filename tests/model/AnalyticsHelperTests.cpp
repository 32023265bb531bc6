/*
 * Checks which analytics events the helper sends and what parameters they carry. The fixture
 * resets the settings and the helper's state, then installs a sink that appends each event's name
 * and parameters to two vectors. The play tests build nodes and renderers from fakes, call the
 * helper and compare what the sink caught. Since the vectors grow with each event, a test that
 * loops over cases calls clear() at the start of each round.
 */
#include "app/model/AnalyticsHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/MediaNode.h"
#include "app/services/SettingsManager.h"
#include "platform/services/Analytics.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/TestSupport.h"

namespace {

class AnalyticsHelperTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    SettingsManager::resetShared();
    // The found-renderer event goes out once per process, so without this reset its test would
    // depend on what ran before it.
    AnalyticsHelper::resetForTesting();
    services::Analytics::shared().setSinkForTesting(
        [this](const std::string& name, const services::EventParameters& params) {
          events_.push_back(name);
          params_.push_back(params);
        });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is taken out before the fixture is destroyed.
    services::Analytics::shared().setSinkForTesting(nullptr);
    SettingsManager::resetShared();
    AppTest::TearDown();
  }

  // Parallel to params_: the entries at one index belong to the same event, so the two are filled
  // and cleared together.
  std::vector<std::string> events_;
  std::vector<services::EventParameters> params_;
};

TEST_F(AnalyticsHelperTest, RenderFoundGoesOutOncePerProcessAndOnlyWithTheOptIn) {
  // A reference, so that the changes below reach the settings object the helper consults at each
  // call.
  auto& settings = *SettingsManager::shared().currentSettings;
  settings.joinedProductImprovemnetProgram = false;
  AnalyticsHelper::logEvent4RenderFound();
  EXPECT_TRUE(events_.empty());

  settings.joinedProductImprovemnetProgram = true;
  // The call refused above must not have used up the single event: with the opt-in on, this one
  // sends and the next stays silent.
  AnalyticsHelper::logEvent4RenderFound();
  AnalyticsHelper::logEvent4RenderFound();
  EXPECT_EQ(events_, (std::vector<std::string>{"FoundRender"}));
}

// --- Play events ---

class PlayEventTest : public AnalyticsHelperTest {
 protected:
  // A node over `item` from a source with these traits.
  MediaNodePtr node(BAMediaItemPtr item, bool dlna = true, bool hearthbox = false,
                    std::optional<std::string> model = "NAS") {
    auto source = fakes::device<fakes::FakeSource>("server", std::move(model));
    source->dlna = dlna;
    source->hearthbox = hearthbox;
    return MediaNode::make(std::move(item), source);
  }

  // A missing manufacturer or model stays nullopt, which the target cases need to tell it from a
  // name; local marks a player of this computer.
  std::shared_ptr<fakes::FakeRenderer> renderer(std::optional<std::string> manufacturer,
                                                std::optional<std::string> model, bool local = false) {
    auto made = fakes::device<fakes::FakeRenderer>("tv", std::move(model));
    made->manufacturer = std::move(manufacturer);
    made->local = local;
    return made;
  }

  // The one event sent; an empty map when none or several were sent.
  services::EventParameters only(const std::string& name) {
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is recorded
    // here and the size check below keeps params_[0] from being read out of an empty vector.
    EXPECT_EQ(events_, std::vector<std::string>{name});
    return events_.size() == 1 ? params_[0] : services::EventParameters{};
  }

  void clear() {
    events_.clear();
    params_.clear();
  }
};

TEST_F(PlayEventTest, PlayStartOfAServerItemOnANetworkRenderer) {
  // The renderer's maker and model are joined with an underscore, while the source is the server's
  // model name alone.
  AnalyticsHelper::logEvent4PlayStart(node(fakes::upnpItem("v", BAItemType::videoItem), true, false, "Synology DS"),
                                      renderer("Samsung", "QE55"));
  EXPECT_EQ(only("PlayStart"),
            (services::EventParameters{{"Source", "Synology DS"}, {"Target", "Samsung_QE55"}, {"Type", "Video"}}));
}

TEST_F(PlayEventTest, PlayStartSource) {
  struct Case {
    const char* name;
    bool localItem;
    bool dlna;
    bool hearthbox;
    std::optional<std::string> model;
    // No value means that the event must lack the "Source" key altogether, not carry an empty
    // string.
    std::optional<std::string> expected;
  };
  // The rows show the precedence. An item of this computer is local even when its source has the
  // DLNA trait; a DLNA server gives its model name, or no key without one; a PC server gives "HBX"
  // whatever its model; a source with neither trait counts as local.
  const Case cases[] = {
      {"item of this computer", true, true, false, "NAS", "Local (iOS)"},
      {"DLNA server", false, true, false, "NAS", "NAS"},
      {"DLNA server without a model name", false, true, false, std::nullopt, std::nullopt},
      {"PC server", false, false, true, "Kelo Hearthbox", "HBX"},
      {"neither", false, false, false, "NAS", "Local (iOS)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // Naming BAMediaItemPtr in one branch gives the conditional expression a type that both kinds
    // of item convert to.
    BAMediaItemPtr item = c.localItem ? BAMediaItemPtr(fakes::item("i")) : fakes::upnpItem("i", BAItemType::videoItem);
    AnalyticsHelper::logEvent4PlayStart(node(item, c.dlna, c.hearthbox, c.model), nullptr);
    auto params = only("PlayStart");
    if (c.expected) {
      EXPECT_EQ(params.at("Source"), services::ParameterValue(*c.expected));
    } else {
      EXPECT_FALSE(params.contains("Source"));
    }
  }
}

TEST_F(PlayEventTest, PlayStartTarget) {
  struct Case {
    const char* name;
    std::shared_ptr<fakes::FakeRenderer> renderer;
    std::optional<std::string> expected;
  };
  // The underscore belongs to the model: a missing maker gives "_QE55", while a missing model
  // gives plain "Samsung". The key is left out only when both are missing, and a local player's
  // maker and model are ignored.
  const Case cases[] = {
      {"no renderer", nullptr, "Local (iOS)"},
      {"a player of this computer", renderer("Kelo", "Player", true), "Local (iOS)"},
      {"maker and model", renderer("Samsung", "QE55"), "Samsung_QE55"},
      {"model without maker", renderer(std::nullopt, "QE55"), "_QE55"},
      {"maker without model", renderer("Samsung", std::nullopt), "Samsung"},
      {"neither", renderer(std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // The item is the same in each round, so only the renderer can change the target.
    AnalyticsHelper::logEvent4PlayStart(node(fakes::item("i")), c.renderer);
    auto params = only("PlayStart");
    if (c.expected) {
      EXPECT_EQ(params.at("Target"), services::ParameterValue(*c.expected));
    } else {
      EXPECT_FALSE(params.contains("Target"));
    }
  }
}

TEST_F(PlayEventTest, TypeFollowsTheItemKind) {
  // Audio and video have names of their own; the other kinds listed, containers included, fall to
  // "Photo".
  const std::pair<BAItemType, const char*> cases[] = {
      {BAItemType::audioItem, "Music"}, {BAItemType::videoItem, "Video"}, {BAItemType::imageItem, "Photo"},
      {BAItemType::container, "Photo"}, {BAItemType::item, "Photo"},
  };
  for (const auto& [type, expected] : cases) {
    SCOPED_TRACE(expected);
    clear();
    auto played = node(fakes::item("i", "t", type));
    AnalyticsHelper::logEvent4PlayStart(played, nullptr);
    AnalyticsHelper::logEvent4PlayFailed(-1, played, std::nullopt);
    AnalyticsHelper::logEvent4PlaySucceed(played, std::nullopt);
    // Start, failure and success are sent for one node without clearing in between, so that all
    // three are held to the same type.
    ASSERT_EQ(params_.size(), 3u);
    for (auto& params : params_) EXPECT_EQ(params.at("Type"), services::ParameterValue(expected));
  }
}

TEST_F(PlayEventTest, PlayFailedCarriesTheCodeAndThePositionWhenKnown) {
  auto played = node(fakes::item("s", "song", BAItemType::audioItem));
  AnalyticsHelper::logEvent4PlayFailed(5, played, 42);
  // The position goes out under "Duration" as a number, the error code as text. The whole map is
  // compared, so an extra key fails too.
  EXPECT_EQ(only("PlayFailed"), (services::EventParameters{{"Duration", 42}, {"Error", "5"}, {"Type", "Music"}}));
  clear();
  AnalyticsHelper::logEvent4PlayFailed(-1, played, std::nullopt);
  // An unknown position leaves "Duration" out instead of sending 0, which would read as a failure
  // at the very start.
  EXPECT_EQ(only("PlayFailed"), (services::EventParameters{{"Error", "-1"}, {"Type", "Music"}}));
}

TEST_F(PlayEventTest, PlaySucceedCarriesTheDurationAndANonNegativeCostTime) {
  // "1:00:05" is one hour and five seconds, hence the 3605.0 expected below.
  auto played = node(std::make_shared<fakes::FakeItem>("v", "video", BAItemType::videoItem, std::nullopt, "1:00:05"));
  struct Case {
    std::optional<int64_t> conversion;
    std::optional<int64_t> expected;
  };
  // A negative time is raised to 0, so -3 and 0 send the same value, while an unknown time sends
  // no "CostTime" at all.
  const Case cases[] = {{std::nullopt, std::nullopt}, {-3, 0}, {0, 0}, {7, 7}};
  for (const auto& c : cases) {
    // The -999 only labels the case without a time in a failure message; it is not passed to the
    // helper.
    SCOPED_TRACE(c.conversion.value_or(-999));
    clear();
    AnalyticsHelper::logEvent4PlaySucceed(played, c.conversion);
    services::EventParameters expected{{"Type", "Video"}, {"Duration", 3605.0}};
    if (c.expected) expected.emplace("CostTime", *c.expected);
    EXPECT_EQ(only("PlaySucceed"), expected);
  }
}

TEST_F(PlayEventTest, NoNodeSendsNothingAndTheCallersOwnTheOptIn) {
  // A renderer or a known position does not make up for the missing node.
  AnalyticsHelper::logEvent4PlayStart(nullptr, renderer("Samsung", "QE55"));
  AnalyticsHelper::logEvent4PlayFailed(5, nullptr, 3);
  AnalyticsHelper::logEvent4PlaySucceed(nullptr, 3);
  EXPECT_TRUE(events_.empty());

  // The playback screens check the opt-in before calling; the helper itself sends.
  SettingsManager::shared().currentSettings->joinedProductImprovemnetProgram = false;
  AnalyticsHelper::logEvent4PlayFailed(5, node(fakes::item("i")), std::nullopt);
  EXPECT_EQ(events_, std::vector<std::string>{"PlayFailed"});
}

}  // namespace
