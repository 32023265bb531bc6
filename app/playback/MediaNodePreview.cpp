/*
 * Starts an image load for a view and lets only the latest call's result reach it: each call
 * cancels the request stored in the view and raises the view's generation, which the progress and
 * completion callbacks compare with their own before touching anything.
 */
#include "app/playback/MediaNodePreview.h"

#include <optional>
#include <utility>

#include "app/model/PreviewOption.h"
#include "app/model/Util.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ProgressHUD.h"

void showPreview(const MediaNode& node, const std::shared_ptr<ImageZoomingView>& view, std::function<void()> failed) {
  view->isReady = false;
  view->setUserInteractionEnabled(false);
  auto option = PreviewOption::fromSettings(*SettingsManager::shared().currentSettings);
  // The image of an earlier call (another item, or other settings) must not land after this one's.
  if (auto earlier = std::exchange(view->previewRequest, {})) {
    earlier.cancel();
    // Its download ring goes with it, as when it ends.
    ui::ProgressHUD::hideHUDForView(view, true);
  }
  // Cancelling cannot take back a block already queued on the main queue, so the number outdates
  // it: if a second call raises 1 to 2, the first call's block still carries 1 and returns.
  const uint64_t generation = ++view->previewGeneration;
  std::weak_ptr<ImageZoomingView> weak = view;
  auto progress = [weak, generation](double fraction) {
    auto target = weak.lock();
    if (!target || target->previewGeneration != generation) return;
    // The ring is made on the first progress report and reused afterwards, so a load that reports
    // none shows none.
    auto ring = ui::ProgressHUD::HUDForView(target);
    if (!ring) {
      ring = ui::ProgressHUD::showHUDAddedTo(target, true);
      ring->setMode(ui::ProgressHUD::Mode::annularDeterminate);
      ring->setLabelText(localizedString("Downloading"));
    }
    ring->setProgress(fraction);
  };
  view->previewRequest = node.item->loadPreviewImage(
      option, progress, [weak, generation, failed = std::move(failed)](std::optional<graphics::Image> image) {
        // Queued even when the image comes at once, so the request is stored before the view
        // changes.
        dispatch::main().async([weak, generation, image = std::move(image), failed] {
          auto target = weak.lock();
          if (!target || target->previewGeneration != generation) return;
          ui::ProgressHUD::hideHUDForView(target, true);
          if (!image || image->isNull()) {
            if (failed) failed();
            return;
          }
          target->isReady = true;
          target->setImage(image);
          target->setUserInteractionEnabled(true);
          // Comes last, so the region is reported with the new image and the ready flag in place.
          target->notifyPreviewOption();
        });
      });
}
