#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/MediaNode.h"
#include "app/model/PreviewOption.h"
#include "app/playback/ImageZoomingView.h"
#include "app/playback/PlaybackPage.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"

// The page of the playback screen for a photo (and for any item that is neither a video nor a
// song): the item's preview image, zoomable and turnable, shown on this computer or sent to a
// network renderer with exactly the region, zoom and orientation the user sees here. While the
// screen's list play is on it runs the slide show: the photo stays for the set duration, counted
// from when it is shown here or from when the renderer reports that it shows it, then the page
// asks the screen for the next item.
//
// The page starts (shows or sends the photo) half a second after it is activated when the image
// is already there, else when the image arrives, and again each time the user settles on a new
// view of it. Reports of its renderer count only when they are about its own item.
//
// Main thread only: renderer reports and the page's delayed steps arrive on the main queue, and
// the delayed steps hold the page weakly.
class PhotoViewController : public PlaybackPage, public ImageZoomingDelegate {
 public:
  // From activation to the start when the image is already there.
  static constexpr double autoStartSeconds = 0.5;
  // From a settled view (or the arrival of the image) to the start.
  static constexpr double previewChangeSeconds = 0.3;
  // Added to the set photo duration before the slide show moves on.
  static constexpr double slideShowExtraSeconds = 0.3;

  static std::shared_ptr<PhotoViewController> make() { return std::make_shared<PhotoViewController>(); }

  // --- PreviewPage ---
  void activate(const PreviewDelegatePtr& delegate) override;
  // With `stopRenderer` false a network renderer keeps showing the photo for the next page.
  void deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) override;
  // Arms the slide show; with the photo's file gone or its picture unreadable there is nothing to
  // show: list play goes off again and the status line says why.
  void playOrPause() override;
  // Stops the slide show; a network renderer keeps showing the photo.
  void pause() override;
  void seekBegan() override {}
  void seekEnded(double) override {}
  // Only a changed TV resolution counts: the preview is loaded again and the page restarts. The
  // argument is not used. Returns whether it restarted.
  bool applySettings(const std::optional<Settings>& settings) override;

  // --- BARenderDelegate (from the page's renderer, on the main queue) ---
  void positionChanged(double) override {}
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override;
  void durationAvailable(double) override {}

  // --- ImageZoomingDelegate ---
  // The region of `imageView` is read from the view itself.
  void imagePreviewChanged(const PreviewOptionPtr& option) override;
  void rotationBegan() override {}
  void rotationEnded() override {}

  // The action of the page's single- and double-tap recognizers.
  void viewDidTap(ui::TapGestureRecognizer& recognizer);

  // --- The page's views and state ---
  // Made when the view loads.
  std::shared_ptr<ImageZoomingView> imageView;
  // The pending slide-show step; at most one.
  dispatch::WorkItemPtr listPlay;
  // The page is the screen's visible page.
  bool isShow = false;

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;
  void didRotate(ui::InterfaceOrientation fromOrientation) override;
  // Setting a node when one was set shows its preview image at once.
  void nodeReplaced() override;
  double stopForRestart() override;
  void startAfterRestart(double position) override;
  void resetControls() override;

 private:
  std::shared_ptr<PhotoViewController> self() {
    return std::static_pointer_cast<PhotoViewController>(shared_from_this());
  }
  std::string itemTitle() const;
  void showPreviewImage();
  // Asks the item for its preview image again; a photo that gives none is unreadable.
  void loadPreview();
  // The photo's picture cannot be read (not decodable, damaged, a download that failed): the
  // placeholder shows, nothing is started or sent, and the status line says why while the page
  // shows.
  void pictureCannotBeRead();
  void sayPictureUnreadable();
  // The default picture in place of the item's.
  void showPlaceholder();
  void scheduleStart(double delay);
  void startPlayback();
  void startPlayTo();
  void startListPlay();
  void slideShowStep(double duration);
  void stopPlayback(bool stopRenderer);
  void cancelListPlay();
  // A photo of this computer's library whose file was deleted.
  bool fileIsGone() const;
  // When it is so, the page shows the placeholder and the error instead, and sends nothing.
  // Returns whether it was so.
  bool photoFileIsGone();

  // The item gave no picture for the preview last asked for.
  bool pictureUnreadable_ = false;
  // The photo went to a TV that keeps a slide show: it gets one Play more once the TV has
  // answered the photo's own (a fresh one fetches nothing for the first photo without it).
  bool playOnceMore_ = false;
  std::shared_ptr<ui::TapGestureRecognizer> singleTap_;
  std::shared_ptr<ui::TapGestureRecognizer> doubleTap_;
  // The view's size at the last layout, to tell a resize.
  graphics::Size laidOutSize_{0, 0};
};
