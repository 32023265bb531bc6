#include "app/playback/MediaNodePreview.h"

#include <optional>
#include <utility>

#include "app/model/PreviewOption.h"
#include "app/model/Util.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ProgressHUD.h"

void showPreview(const MediaNode& node, const std::shared_ptr<ImageZoomingView>& view) {
  view->isReady = false;
  view->setUserInteractionEnabled(false);
  const auto& settings = *SettingsManager::shared().currentSettings;
  auto option = std::make_shared<PreviewOption>();
  option->outResolution = settings.resolution;
  option->quality = settings.videoQuality;
  option->transcoding = settings.transcoding;
  std::weak_ptr<ImageZoomingView> weak = view;
  auto progress = [weak](double fraction) {
    auto target = weak.lock();
    if (!target) return;
    auto ring = ui::ProgressHUD::HUDForView(target);
    if (!ring) {
      ring = ui::ProgressHUD::showHUDAddedTo(target, true);
      ring->setMode(ui::ProgressHUD::Mode::annularDeterminate);
      ring->setLabelText(localizedString("Downloading"));
    }
    ring->setProgress(fraction);
  };
  node.item->loadPreviewImage(view->imageView, option, progress, [weak](std::optional<graphics::Image> image) {
    dispatch::main().async([weak, image = std::move(image)] {
      auto target = weak.lock();
      if (!target) return;
      ui::ProgressHUD::hideHUDForView(target, true);
      if (!image) return;
      target->isReady = true;
      target->setImage(image);
      target->setUserInteractionEnabled(true);
      target->notifyPreviewOption();
    });
  });
}
