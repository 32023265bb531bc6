#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/Views/ImageViewLoads.h"
#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/MediaNode.h"
#include "app/model/PreviewOption.h"
#include "app/playback/PlaybackPage.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// The page of the playback screen for a song: the album art (or, without art, the artist and
// album written diagonally across a light grey band), the title line with the play-mode button,
// and playback of the song on the page's renderer, or on this computer's native player when none
// is chosen. It reports position, duration and state to the screen, keeps the desktop's
// now-playing information up to date, and tells the screen when the song has ended so that the
// screen goes on by the play mode.
//
// A song of this computer's library plays on this computer's player straight from its file, in
// every format the library lists and whatever the transcoding setting. A network renderer gets it
// as an exported file; a song whose format cannot be exported (FLAC, Ogg, Opus) is not sent, and
// the error names the renderer and the format it cannot take.
//
// Unlike the video page, a page change stops any renderer, but leaving the screen (`deactivate`
// with `stopRenderer`) stops only this computer's player: a network speaker keeps playing. A
// network renderer that the page takes over is stopped first and started 2 s later; meanwhile the
// screen's `isSwitching` keeps that stop from counting as the end of the song.
//
// Main thread only: renderer reports, preparation progress and completion, and the page's delayed
// steps (which hold the page weakly) all run on the main queue.
class MusicViewController : public PlaybackPage {
 public:
  using LocalPlayerMaker = std::function<BARenderControlPtr()>;

  static constexpr double autoStartSeconds = 0.5;
  // How long a network renderer that was told to stop gets before the page starts it again.
  static constexpr double switchSeconds = 2.0;
  // How far the title line moves up while the progress bar shows.
  static constexpr double progressTitleOffset = -20;

  static std::shared_ptr<MusicViewController> make() { return std::make_shared<MusicViewController>(); }
  // Tests: what makes this computer's player when the page has no renderer (null: BasicRenderer).
  static void setLocalPlayerMaker(LocalPlayerMaker maker);

  // --- PreviewPage ---
  void activate(const PreviewDelegatePtr& delegate) override;
  // `stopRenderer` true stops only this computer's player; false stops any renderer.
  void deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) override;
  void playOrPause() override;
  void pause() override;
  void seekBegan() override;
  void seekEnded(double position) override;
  // The argument is not used: only a changed transcoding choice matters to a song.
  bool applySettings(const std::optional<Settings>& settings) override;

  // --- BARenderDelegate (from the page's renderer, on the main queue) ---
  void positionChanged(double seconds) override;
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override;
  void durationAvailable(double seconds) override;

  // --- Actions ---
  // Steps the play mode: loop → singleLoop → random → loop (in memory; the settings are not saved).
  void onPlayMode();

  // --- Operations ---
  void showItemInfo();
  void resetControls() override;
  void updatePlayModeButton();
  // -1: from the start.
  void startPlayback(double startPosition);
  // Returns where the page's song stood (its position while it played, else -1). With `localOnly`
  // a network renderer keeps playing. The renderer stays the page's.
  double stopPlayback(bool localOnly);
  void updateNowPlayingInfo();
  // `format`: the song's format, named in the refusal of a renderer that does not take it.
  void playbackFailed(int code, const std::optional<std::string>& format = std::nullopt);

  // --- The page's views and state ---
  const ui::ViewPtr albumView = ui::View::make();
  const std::shared_ptr<ui::ImageView> imageView = std::make_shared<ui::ImageView>();
  const std::shared_ptr<ui::Label> noAlbumLabel = std::make_shared<ui::Label>();
  const ui::ViewPtr blankView = ui::View::make();
  const std::shared_ptr<ui::Button> playModeButton = ui::Button::make();
  const std::shared_ptr<ui::Label> titleLabel = std::make_shared<ui::Label>();
  // The preparation ring while it shows; cleared when it is hidden, so each preparation shows its own.
  ui::ProgressHUDPtr hud;
  bool isSeeking = false;
  bool isSeekPause = false;  // this computer's player was paused for the slider

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;
  // Setting a node when one was set shows the new song's details at once.
  void nodeReplaced() override;
  double stopForRestart() override;
  void startAfterRestart(double position) override;
  // The title line moves up above the bar.
  void controlBarShown() override;

 private:
  std::shared_ptr<MusicViewController> self() {
    return std::static_pointer_cast<MusicViewController>(shared_from_this());
  }
  std::shared_ptr<BARenderDelegate> asRenderDelegate() { return {self(), static_cast<BARenderDelegate*>(this)}; }
  void hideHud();
  void setTitleOffset(double offset);
  void applyNoAlbumFont();
  // Stops the page's network renderer and starts `startPosition` on it `switchSeconds` later,
  // with the screen's `isSwitching` on meanwhile.
  void takeOverRenderer(double startPosition);
  void handlePrepareProgress(ProgressType kind, double fraction);
  void handlePrepareCompletion(bool success, const PreviewOptionPtr& option);
  // The renderer refused the type of a song of this computer's library: it goes again as LPCM,
  // once per song and renderer. False when it cannot (another kind of song, or tried already).
  bool sendAgainAsLpcm();
  // The song and the renderer (ids) for which the song goes as LPCM.
  std::pair<std::string, std::string> lpcmFor_;

  ui::LayoutConstraintPtr titleCenterY_;
  // Counts activations and deactivations: a take-over scheduled before the page was deactivated
  // starts nothing.
  uint64_t activation_ = 0;
  // Counts preparations: the completion of a replaced or cancelled one is dropped.
  uint64_t prepareGeneration_ = 0;
  // The artwork the page waits for.
  ImageViewLoads artwork_;
};
