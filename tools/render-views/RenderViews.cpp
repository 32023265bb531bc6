// Renders views over a sample screen to PNG files, for checking how they look:
//
//   render-views <screen> <output.png>
//
// Screens: volume-pop-up. Runs without a display (Qt's offscreen platform).

#include "app/Views/VolumeView.h"
#include "platform/display/Renderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr graphics::Size kPhone{375, 667};
constexpr double kScale = 2;

// A playback screen: artwork, a title and a control bar with the volume button at its right.
struct SampleScreen {
  ui::WindowPtr window = ui::Window::make({{0, 0}, kPhone});
  ui::ButtonPtr volumeButton;

  SampleScreen() {
    window->setBackgroundColor(graphics::Color{0.06, 0.08, 0.13, 1});
    auto artwork = std::make_shared<ui::ImageView>(graphics::Rect{{20, 90}, {335, 188}});
    artwork->setImage(graphics::Image::named("BMA_Logo"));
    artwork->setContentMode(ui::ContentMode::scaleAspectFit);
    window->addSubview(artwork);

    auto title = ui::Label::make({{20, 300}, {335, 30}});
    title->setText("Holiday by the sea.mp4");
    title->setFont(graphics::Font::boldSystem(20));
    title->setTextColor(graphics::Color{1, 1, 1, 1});
    title->setTextAlignment(ui::TextAlignment::center);
    window->addSubview(title);

    auto bar = ui::View::make({{0, 587}, {375, 80}});
    bar->setBackgroundColor(graphics::namedColor("Background"));
    window->addSubview(bar);
    volumeButton = ui::Button::make(ui::ButtonType::custom, {{311, 605}, {44, 44}});
    volumeButton->setImage(graphics::Image::named("TableView_Volume_Normal"), ui::ControlState::normal);
    window->addSubview(volumeButton);
  }
};

bool volumePopUp(const std::filesystem::path& output) {
  SampleScreen screen;
  auto popUp = VolumeView::create(screen.window, screen.volumeButton);
  popUp->show(false);
  popUp->setValue(65);
  screen.window->layoutIfNeeded();
  return display::renderToPng(*screen.window, kPhone, kScale, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::map<std::string, std::function<bool(const std::filesystem::path&)>> screens{
      {"volume-pop-up", volumePopUp}};
  if (argc != 3 || !screens.contains(argv[1])) {
    std::fprintf(stderr, "usage: render-views <screen> <output.png>\nscreens:");
    for (const auto& [name, render] : screens) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  dispatch::main().useVirtualClock();
  if (!screens.at(argv[1])(argv[2])) {
    std::fprintf(stderr, "render-views: could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
