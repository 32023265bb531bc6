/*
 * Checks that the component bundle carries its own images and its own table of texts, and that the
 * app's main bundle does not answer for them. Each lookup is made once through keloBundle() and,
 * for one sample name, once without it.
 */
#include "components/KeloAccount/KeloBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/graphics/Image.h"

namespace {

// Runs during static initialization, ahead of the test bodies, so the display variables are
// already unset when the first image is loaded.
[[maybe_unused]] const bool kHeadless = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  return true;
}();

TEST(KeloBundle, HoldsTheSupportScreensImagesApartFromTheApp) {
  EXPECT_EQ(keloBundle().root().filename(), "KeloComponents.bundle");
  for (const std::string name :
       {"back", "send", "open", "pending", "resolved", "closed", "kelo", "customer", "Chevron", "Adv_Nav_Back"}) {
    SCOPED_TRACE(name);
    auto image = graphics::Image::named(name, keloBundle());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
  }
  // The app's pictures stay the app's.
  EXPECT_FALSE(graphics::Image::named("customer"));
}

TEST(KeloBundle, SupportTextsComeFromItsFreshDeskTable) {
  const auto& bundle = keloBundle();
  for (const std::string key :
       {"feedback", "no_content", "open", "pending", "resolved", "closed", "save", "pull_to_refresh",
        "release_to_refresh_now", "refresh", "send_feedback", "failed_to_send_feedback_please_try_again"}) {
    SCOPED_TRACE(key);
    auto text = bundle.localizedString(key, "FreshDesk", "Base");
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->empty());
    // A lookup that merely echoed the key would fail here.
    EXPECT_NE(*text, key);
  }
  EXPECT_FALSE(foundation::Bundle::main().localizedString("send_feedback", "FreshDesk", "Base"));
}

}  // namespace
