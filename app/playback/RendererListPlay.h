#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/MediaNode.h"
#include "app/services/SettingTypes.h"

// The song list a network renderer goes on playing after the playback screen was left. A
// network speaker plays the current song on when the user leaves the screen; the list plays on
// with it: when the renderer reports the song's end, the next song (by the play mode, as on the
// screen) is prepared and given to it, and so on. A song that ends while its renderer does not
// answer is ended when the renderer answers again stopped at its end.
//
// The list follows the renderer as its delegate, so anything else started there (a page of a new
// screen, another song) takes the renderer's reports and ends it without a word. It also ends when
// the renderer is let go (another controller's media, a stop from outside), when a song fails,
// when the list reaches an item that is not a song, and when the play mode ends it. At most one
// list runs per renderer; the running lists are kept here, as nothing else outlives the screen.
//
// Main thread only: renderer reports and preparation completions arrive on the main queue.
class RendererListPlay : public BARenderDelegate, public std::enable_shared_from_this<RendererListPlay> {
 public:
  // Starts following `renderer`, which plays (or holds) the song of `playlist[index]`: replaces a
  // list running there. Nothing is started for a renderer of this computer or an index outside the
  // list.
  static std::shared_ptr<RendererListPlay> goOn(const BARenderControlPtr& renderer, std::vector<MediaNodePtr> playlist,
                                                int index);
  // The list running on the renderer of `rendererId`, if one still follows it.
  static std::shared_ptr<RendererListPlay> runningOn(const std::string& rendererId);
  // A page starts something on the renderer of `rendererId`: a list running there ends, before the
  // page's own Stop could read as its song's end.
  static void endOn(const std::string& rendererId);
  // Tests: every list ends.
  static void endAll();

  // The index of the item that follows the song at `current` in a list of `count` items: the next
  // (the first after the last) in loop, the same in single loop, any in random.
  static int indexAfterSong(PlayMode mode, int current, int count);

  int index() const { return index_; }

  // --- BARenderDelegate (from the renderer, on the main queue) ---
  void positionChanged(double) override {}
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override;
  void durationAvailable(double) override {}

  RendererListPlay(BARenderControlPtr renderer, std::vector<MediaNodePtr> playlist, int index);

 private:
  std::optional<std::string> itemId() const;
  void sendNext();
  // Prepares the song at `index_` and gives it to the renderer (as LPCM with `asLpcm`).
  void send(bool asLpcm);
  // The list stops following its renderer and is forgotten; `why` goes to the log.
  void end(const char* why);

  BARenderControlPtr renderer_;
  std::vector<MediaNodePtr> playlist_;
  int index_ = 0;
  // The renderer's last report was that it does not answer.
  bool silent_ = false;
  // The current song went again as LPCM after the renderer refused its type.
  bool lpcmTried_ = false;
  // Counts preparations: a completion of an earlier one is dropped.
  uint64_t generation_ = 0;
};
