#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/MediaNode.h"
#include "app/model/PreviewOption.h"
#include "app/playback/PreviewPage.h"
#include "app/services/Settings.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/ui/ViewController.h"

// What the video, photo and music pages of the playback screen have in common: the page's item,
// index, renderer and screen; activation (the screen kept, the title shown, the renderer chosen,
// the pending start); a restart on the renderer the user chose; where the page's own item stands
// on its renderer; the running position; the option made from the settings; and what the page
// does when its renderer no longer plays what the page sent it. A page adds what is its own: its
// views, how it starts and stops, and its answers to its renderer's reports.
//
// A renderer is shared by every page that chooses it, and a network renderer plays on after a
// page change or after the screen is left. So a page believes its renderer only about its own
// item: a position, a state or an end counts only when the renderer holds the page's item.
//
// Main thread only: renderer reports and the page's delayed steps (which hold the page weakly)
// arrive on the main queue.
class PlaybackPage : public ui::ViewController, public PreviewPage, public BARenderDelegate {
 public:
  // --- PreviewPage: the plain fields ---
  MediaNodePtr node() const override { return node_; }
  // Setting a node when one was set shows the new item at once (`nodeReplaced`).
  void setNode(const MediaNodePtr& node) override;
  int pageIndex() const override { return pageIndex_; }
  void setPageIndex(int pageIndex) override { pageIndex_ = pageIndex; }
  BARenderControlPtr renderer() const override { return renderer_; }
  SSDPDevicePtr destinationRender() const override { return destinationRender_; }
  void setDestinationRender(const SSDPDevicePtr& device) override { destinationRender_ = device; }

  // Stops the page's playback, looks up the renderer the user chose (`DataModel`'s current
  // renderer) and starts the item there: from where the item itself stood when the same item
  // moves to another target (playing or paused there, where its start was heading, or where the
  // page kept it when its renderer let it go or went silent), else from the start (or the item's
  // own resume point). An item the user had paused (on its renderer, or its start held by a pause)
  // waits paused on the new target too: its start is held there, and play starts it from its
  // place. The control bar keeps showing that place meanwhile. What the page believed of the
  // renderer it leaves (that it went silent) does not follow it to the new one. A renderer that
  // left the registry is not stopped: it is sent nothing more.
  void restart() override;

  // The pending start of playback; at most one.
  dispatch::WorkItemPtr autoStart;
  // The last reported position of the page's item, in whole seconds.
  std::optional<int64_t> currentPosition;

 protected:
  static Settings& settings();
  // The user takes part in the product-improvement programme: usage events go out.
  static bool joined();

  PreviewDelegatePtr delegate() const { return delegate_.lock(); }

  // The first steps of every activation: the screen is kept and shows the item's title.
  void beginActivation(const PreviewDelegatePtr& delegate);
  // The renderer a page takes when it becomes active (the device the screen was opened to play
  // to, else the chosen renderer). `withPictures`: a speaker that shows no pictures gives way to
  // this computer.
  void chooseRendererForActivation(bool withPictures);
  // `start` runs on the page `seconds` later, unless it is cancelled or replaced meanwhile.
  void scheduleAutoStart(double seconds, std::function<void(PlaybackPage&)> start);
  void cancelAutoStart();

  // The id of the page's item, absent without one.
  std::optional<std::string> ownItemId() const;
  // Whether a renderer's report is about the page's own item.
  bool isOwnItem(const std::optional<std::string>& itemId) const;
  // Where the page's item stood when its renderer last let it go or stopped answering, while the
  // page still shows that item (in memory only): play starts it there.
  std::optional<double> keptPlace() const;
  // Where the page's own item stands on the page's renderer, in seconds, -1 when it does not play
  // there (another item, none, stopped; paused too unless `whilePaused`). Another page's item
  // still playing on a shared renderer never lends its position.
  double ownItemPosition(bool whilePaused = false) const;
  // Where the page's item stands: on the page's renderer as `ownItemPosition` reads it, or, until
  // the renderer names a position, the place its latest start heads for; -1 when neither is known.
  double itemPlace(bool whilePaused) const;
  // Shows a reported position on the screen's control bar and keeps its whole seconds. False when
  // it is not shown (the user holds the slider, or the value is no time).
  bool showRunningPosition(double seconds, bool isSeeking);
  // The control bar takes a duration the renderer reported. Until the renderer names a position,
  // it shows the place the start heads for (a move, a resume), not 00:00: a renderer keeps
  // positions short of that place from the page while it gets there.
  void showDuration(std::optional<double> duration);
  // Starts or ends the screen's streaming time after a state report.
  void updateStreamingTime();
  // The option a start of the page's item takes: the settings' output resolution, quality and
  // transcoding.
  static PreviewOptionPtr optionFromSettings();
  // The renderer the user chose is gone from the registry (and is not this computer).
  static bool chosenRendererIsGone();

  // A report that the renderer no longer plays what the page sent it (another controller gave it
  // something else, it holds nothing after a restart, or it was stopped from outside): the page
  // lets the renderer go, its controls go back to the start, list play and full screen end, and the
  // status line says what happened. Nothing more goes to the renderer until the user starts an
  // item there again, and the item's resume point stays. A report that the renderer does not
  // answer shows play and says so, and the page keeps following the renderer. Either way the
  // page keeps the item's place (`keptPlace`). Returns whether the report was such a one.
  bool followRendererTakenElsewhere(BARenderState state, int code);
  // A report that the renderer cannot pause the page's item (it plays on) or cannot seek it (it
  // plays on where it is): the status line says so, once for the item; the page's buttons and bar
  // follow the state and the position the renderer reports, and nothing is sent to make up for it.
  void sayWhatTheRendererCannot(int code);
  // The renderer said that it cannot pause the page's item.
  bool rendererCannotPause() const { return node_ && saidCannotPause_ == node_->item->id(); }
  // From the report that its renderer does not answer until the renderer reports the page's item
  // again or is let go.
  bool saysRendererSilent() const override { return rendererSilent_; }

  // "Starting playback on …" on the status line while the page's item is on its way to a network
  // renderer. It goes once the renderer plays the item, when the item ends or stops, and while a
  // pause holds the start (nothing is on its way then); a text the page writes later replaces it.
  void sayStarting();
  void startingIsOver();

  // --- A start on its way, held by a pause ---
  // Between play and the moment its renderer is given the page's item, a start may wait (the
  // take-over of a busy network renderer) and prepare the item (convert or export it, fetch it).
  // Meanwhile the renderer holds nothing of the page's to pause (at most the logo shown during a
  // conversion). A pause then holds the start: the wait and the preparation go on, nothing is sent
  // when they end, the toolbar shows play, and play starts the item with what the preparation made
  // (a converted file stays with the run's converted videos). A new start of the same item for the
  // same target (the end of the take-over's wait, the transcoding switch, a changed setting) keeps
  // the pause that held the one before it. A page calls these from its start, take-over, pause,
  // play, preparation end and stop.

  // A start of the page's item on `renderer_` begins, heading for `startPosition` (seconds, -1:
  // the beginning): a take-over's wait or a preparation. A pause from now on holds it; it is held
  // at once when a pause held the same item for the same target, or when a paused item moves here.
  void startBegan(double startPosition);
  // The page's playback stopped: no start is on its way or held any more.
  void forgetStart();
  // Stops and starts the page's item again for a changed setting: `again` does both. A pause that
  // held the start before holds the new one when the item and the target stay the same. The control
  // bar keeps showing the place the new start heads for.
  void startAgainKeepingPause(const std::function<void()>& again);
  // A pause while a start is on its way (or while its finished preparation waits): the toolbar
  // shows play and nothing goes to the renderer. False when no start is on its way.
  bool pauseWhileStarting();
  // Play while a start is on its way: one under way goes on (a second is not begun), a finished
  // preparation that a pause held is given to the renderer now. False when there is none.
  bool playWhileStarting();
  // The preparation ended well: the renderer is given the page's item with `option`, unless a pause
  // holds the start; then `option` waits for play. With `waitThere` (this computer's players) a
  // held start goes to the renderer all the same, to wait paused at its place with its picture
  // shown: the item is then paused there, and play plays it on.
  void sendOrHoldPreparedItem(const PreviewOptionPtr& option, bool waitThere = false);
  // A pause holds the start under way.
  bool isPausedWhileStarting() const { return start_ == Start::paused; }
  // A start is under way, or held by a pause (its preparation finished or not).
  bool isStarting() const { return start_ != Start::none; }

  // --- What a page adds ---
  // A new node was set on a page that had one.
  virtual void nodeReplaced() = 0;
  // The restart's stop: the page's playback ends; returns where its own item stood (-1: nowhere).
  virtual double stopForRestart() = 0;
  // The restart's start, on `renderer_` (none: this computer, or the chosen renderer is gone).
  virtual void startAfterRestart(double position) = 0;
  // The page's controls go back to their start (called before the status line is written).
  virtual void resetControls() = 0;
  // The control bar was shown with a duration (what a page moves aside for it).
  virtual void controlBarShown() {}

  MediaNodePtr node_;
  int pageIndex_ = 0;
  BARenderControlPtr renderer_;
  SSDPDevicePtr destinationRender_;
  std::weak_ptr<PreviewDelegate> delegate_;

 private:
  std::optional<std::pair<std::string, double>> keptPlace_;
  // The page's renderer was last reported as not answering.
  bool rendererSilent_ = false;
  // List play was on when the renderer went silent: an end it reports on its return leads on.
  bool listPlayBeforeSilence_ = false;
  // The status line shows "Starting playback on …" (written by `sayStarting`).
  bool saysStarting_ = false;
  // The items for which the page said that its renderer cannot pause or seek them.
  std::string saidCannotPause_;
  std::string saidCannotSeek_;
  // Where the page's start stands: none on its way, under way, under way and held by a pause, or
  // its preparation finished while held (its option in `heldOption_`).
  enum class Start { none, underWay, paused, ready };
  // The item and the target (renderer ids; empty for none) a start is for.
  using StartOf = std::pair<std::string, std::string>;
  StartOf startOfNow() const;
  void giveItemToRenderer(const PreviewOptionPtr& option);
  // The user has the page's item paused: on its renderer, or its start held by a pause.
  bool isPausedByUser() const;
  // The second half of a restart: the item started on the new target at `position`, held when the
  // user had it paused. `restarts_` counts restarts: a later one makes an earlier wait void.
  void startRestarted(double position, bool paused);
  uint64_t restarts_ = 0;
  // Writes a place on the screen's control bar.
  void writePosition(double seconds) const;
  // Shows the control bar at the place the start heads for, with the item's own duration.
  void showPlaceOfStart();
  Start start_ = Start::none;
  StartOf startOf_;
  // While `startAgainKeepingPause` or a restart runs: the start whose pause the next one keeps,
  // and whether it keeps it on another target too (the paused item moves).
  struct PauseToKeep {
    StartOf of;
    bool anyTarget = false;
  };
  std::optional<PauseToKeep> pauseToKeep_;
  PreviewOptionPtr heldOption_;
  // Where the latest start heads for, until the renderer names a position or the playback stops.
  std::optional<double> startPlace_;
};
