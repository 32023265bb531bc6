#pragma once

#include <memory>

#include "app/model/DataModel.h"
#include "app/model/PlaybackRestore.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace playbacktest {

// The playback screen as the app shows it: the program's shared state (devices, settings, restore
// points, the applications, the log) fresh for each test, a phone, and a phone-sized window whose
// root screen presents the playback screen.
class ScreenTest : public testsupport::AppTest {
 protected:
  static constexpr graphics::Size kPhone{375, 667};

  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();
    resetShared();
    foundation::DeviceInfo::setIdiom(foundation::UserInterfaceIdiom::phone);
    window_ = ui::Window::make({{0, 0}, kPhone});
    root_ = std::make_shared<ui::ViewController>();
    ui::setRootViewController(window_, root_);
    window_->makeKeyAndVisible();
  }

  void TearDown() override {
    if (window_) ui::setRootViewController(window_, nullptr);
    screen_.reset();
    root_.reset();
    window_.reset();
    dispatch::main().runUntilIdle();
    dropOwnState();
    resetShared();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // What the test set up of its own goes here: once the screen has gone, before the shared state.
  virtual void dropOwnState() {}

  // `screen` presented full screen in a navigation controller, as the list screens present it.
  void present(const std::shared_ptr<PreviewViewController>& screen) {
    screen_ = screen;
    auto navigation = std::make_shared<ui::NavigationController>(screen_);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root_->present(navigation, false);
  }

  ui::WindowPtr window_;
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<PreviewViewController> screen_;

 private:
  static void resetShared() {
    DataModel::resetShared();
    SettingsManager::resetShared();
    PlaybackRestore::resetShared();
    ui::Application::shared().resetForTesting();
    foundation::Application::shared().resetForTesting();
  }
};

}  // namespace playbacktest
