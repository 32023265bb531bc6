/*
 * Checks which renderer rendererForActivation returns for an opener's device, and for none. Both
 * the candidates and the current renderer's id live in the shared DataModel, so each check fills
 * that first, then calls.
 */
#include "app/playback/PageRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/model/DataModel.h"
#include "app/streaming/CastRenderer.h"
#include "tests/playback/PageFakes.h"
#include "tests/support/TestSupport.h"

namespace {

std::shared_ptr<CastRenderer> castRenderer(const std::string& castId) {
  auto device = std::make_shared<cast::Device>();
  device->deviceId = castId;
  device->friendlyName = "Cast " + castId;
  device->address = "127.0.0.1";
  device->type = cast::DeviceType::tv;
  return std::make_shared<CastRenderer>(device);
}

class PageRendererTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    DataModel::resetShared();
  }
};

TEST_F(PageRendererTest, AnOpenersDeviceIsPlayedThroughTheCastLibraryOnlyWhenItsIdMatches) {
  auto tv = playbacktest::upnpRenderer("1234-abcd-99", {});
  auto sameTv = castRenderer("abcd99");
  auto other = castRenderer("ffff");
  auto noId = castRenderer("");
  struct Case {
    const char* name;
    std::vector<BADevicePtr> devices;
    BARenderControlPtr expected;
  };
  // Without hyphens the uuid reads 1234abcd99, which contains abcd99 but not ffff. An empty id is
  // a substring of any text, so a bare substring search would wrongly pick noId.
  const Case cases[] = {
      {"the cast id is part of the uuid without hyphens", {noId, other, sameTv, tv}, sameTv},
      {"another cast id: the device's own renderer", {other, tv}, tv},
      {"an empty cast id names no television", {noId, tv}, tv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& model = DataModel::shared();
    model.devices = c.devices;
    // Cleared so that the id checked below can only come from this call, not from the previous
    // case.
    model.curRendererId.reset();
    EXPECT_EQ(rendererForActivation(tv->device()), c.expected);
    EXPECT_EQ(model.curRendererId, c.expected->id());
  }

  // The model still holds the last case's devices, noId and tv, so tv's id finds a renderer and
  // "gone" finds none.
  DataModel::shared().curRendererId = tv->id();
  EXPECT_EQ(rendererForActivation(nullptr), tv) << "without a device: the current renderer";
  DataModel::shared().curRendererId = "gone";
  EXPECT_EQ(rendererForActivation(nullptr), nullptr);
}

}  // namespace
