#include "platform/media/SystemVolumeView.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/Slider.h"

namespace media {

namespace {

// The slider writes every value it is given through to the output volume.
class VolumeSlider : public ui::Slider {
 public:
  explicit VolumeSlider(const graphics::Rect& frame) : ui::Slider(frame) {
    setValue(AudioSession::shared().outputVolume());
    addTarget(this, ui::ControlEvent::valueChanged, [this] { AudioSession::shared().setOutputVolume(float(value())); });
  }

  void setValue(double value, bool animated = false) override {
    ui::Slider::setValue(value, animated);
    AudioSession::shared().setOutputVolume(float(this->value()));
  }

  // A change that came from the session itself.
  void follow(float volume) { ui::Slider::setValue(volume, false); }
};

}  // namespace

SystemVolumeView::SystemVolumeView(const graphics::Rect& frame) : ui::View(frame) {
  auto slider = std::make_shared<VolumeSlider>(graphics::Rect{{0, 0}, frame.size});
  slider->setAutoresizingMask(ui::AutoresizingMask::flexibleWidth | ui::AutoresizingMask::flexibleHeight);
  addSubview(slider);
  std::weak_ptr<VolumeSlider> weak = slider;
  observer_ = AudioSession::shared().addVolumeObserver([weak](float volume) {
    // Observers run on the changing thread; the slider lives on the main one.
    dispatch::main().async([weak, volume] {
      if (auto slider = weak.lock()) slider->follow(volume);
    });
  });
}

SystemVolumeView::~SystemVolumeView() {
  AudioSession::shared().removeVolumeObserver(observer_);
}

}  // namespace media
