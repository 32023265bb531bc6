/*
 * Keeps a song list going on a network renderer by standing as that renderer's delegate. `goOn`
 * registers a list and attaches it; each state report then goes through `ownitem::read`, and a
 * song's end leads through `sendNext` and `send` to the next prepared item, which is handed to the
 * same renderer. The vector behind `running()` holds the lists, so a list taken out of it may be
 * destroyed. A list counts as live only while its renderer's delegate is still that very list, and
 * the code tests this wherever it matters.
 */
#include "app/playback/RendererListPlay.h"

#include <algorithm>
#include <random>
#include <utility>

#include "app/model/LocalMusicItem.h"
#include "app/model/OwnItem.h"
#include "app/model/PreviewOption.h"
#include "app/playback/PageRenderer.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"

namespace {

// The lists that go on without their screen, one per renderer. Never destroyed: a renderer's
// destructor must not run at the program's exit.
std::vector<std::shared_ptr<RendererListPlay>>& running() {
  static auto* lists = new std::vector<std::shared_ptr<RendererListPlay>>();
  return *lists;
}

}  // namespace

RendererListPlay::RendererListPlay(BARenderControlPtr renderer, std::vector<MediaNodePtr> playlist, int index)
    : renderer_(std::move(renderer)), playlist_(std::move(playlist)), index_(index) {}

std::shared_ptr<RendererListPlay> RendererListPlay::goOn(const BARenderControlPtr& renderer,
                                                         std::vector<MediaNodePtr> playlist, int index) {
  // The sign is tested before the cast, as a negative index would turn into a huge `size_t`. An
  // empty playlist fails for any index.
  if (!renderer || renderer->isLocal() || index < 0 || static_cast<size_t>(index) >= playlist.size()) return nullptr;
  auto& lists = running();
  // A list whose renderer follows someone else now has ended already; one on this renderer gives way.
  std::erase_if(lists, [&](const std::shared_ptr<RendererListPlay>& list) {
    // A list that lost its renderer to another delegate is not told so; it stays in the vector
    // until this sweep or `endAll` drops it.
    return list->renderer_->id() == renderer->id() || list->renderer_->delegate().get() != list.get();
  });
  // The list must live in a shared pointer: `send` uses `weak_from_this` and `end` uses
  // `shared_from_this`.
  auto list = std::make_shared<RendererListPlay>(renderer, std::move(playlist), index);
  lists.push_back(list);
  renderer->setDelegate(list);
  advancedLogger.info("the screen was left: {} plays the list on from item {} of {}", renderer->name(), index + 1,
                      list->playlist_.size());
  return list;
}

std::shared_ptr<RendererListPlay> RendererListPlay::runningOn(const std::string& rendererId) {
  for (const auto& list : running()) {
    // The id alone is not enough, since a displaced list can still be in the vector.
    if (list->renderer_->id() == rendererId && list->renderer_->delegate().get() == list.get()) return list;
  }
  return nullptr;
}

void RendererListPlay::endOn(const std::string& rendererId) {
  if (auto list = runningOn(rendererId)) list->end("gives way to a page");
}

void RendererListPlay::endAll() {
  // The registry is emptied first and the loop walks its own copy, so nothing set off by
  // `setDelegate` can change the vector under it.
  for (const auto& list : std::exchange(running(), {})) {
    if (list->renderer_->delegate().get() == list.get()) list->renderer_->setDelegate(nullptr);
  }
}

// With 3 items, loop takes 0 to 1 and 2 back to 0, and single loop pulls a stray 5 back to 2. A
// count of zero gives 0, which is no valid index, so a caller needs a non-empty list.
int RendererListPlay::indexAfterSong(PlayMode mode, int current, int count) {
  if (count <= 0) return 0;
  switch (mode) {
    case PlayMode::loop:
      return current < count - 1 ? current + 1 : 0;
    case PlayMode::random: {
      static std::mt19937 generator{std::random_device{}()};
      // The remainder stays within 0 to `count - 1`: a draw of 17 with 5 items gives 2. The song
      // just played can come up again.
      const int index = static_cast<int>(generator() % static_cast<uint32_t>(count));
      advancedLogger.info("Index: {}", index);
      return index;
    }
    case PlayMode::singleLoop:
      return std::clamp(current, 0, count - 1);
  }
  return current;
}

std::optional<std::string> RendererListPlay::itemId() const {
  return playlist_[static_cast<size_t>(index_)]->item->id();
}

void RendererListPlay::stateUpdated(const std::string&, const std::optional<std::string>& itemId, BARenderState state,
                                    int code) {
  switch (ownitem::read(this->itemId(), itemId, state, code)) {
    case ownitem::Word::foreign:
      return;
    case ownitem::Word::state:
      silent_ = false;
      return;
    case ownitem::Word::notAnswering:
      // The renderer is still asked; an end it reports when it answers again is the song's end.
      if (!std::exchange(silent_, true)) {
        // Logged once per silence: `exchange` returns the old flag, which stays set until a state
        // or an end clears it.
        advancedLogger.info("{} does not answer: the list waits for it", renderer_->name());
      }
      return;
    case ownitem::Word::ended:
      silent_ = false;
      sendNext();
      return;
    case ownitem::Word::letGo:
      end("was taken elsewhere");
      return;
    case ownitem::Word::failed:
      // Every DLNA audio renderer must take LPCM: a song of this computer goes again so, once.
      if (code == kRenderCodeTypeRefused && !lpcmTried_ &&
          std::dynamic_pointer_cast<LocalMusicItem>(playlist_[static_cast<size_t>(index_)]->item)) {
        // Set before sending, so a second refusal of the same song falls through to `end`;
        // `sendNext` clears it for the next song.
        lpcmTried_ = true;
        send(true);
        return;
      }
      end("could not play the song");
      return;
  }
}

void RendererListPlay::sendNext() {
  const int count = static_cast<int>(playlist_.size());
  // The play mode is read at each song's end, so a change made while a song plays decides what
  // follows it.
  index_ = indexAfterSong(SettingsManager::shared().currentSettings->playmode, index_, count);
  const auto& node = playlist_[static_cast<size_t>(index_)];
  if (!node || !node->item || node->item->type() != BAItemType::audioItem) {
    end("reached an item that is not a song");
    return;
  }
  lpcmTried_ = false;
  send(false);
}

void RendererListPlay::send(bool asLpcm) {
  const auto item = playlist_[static_cast<size_t>(index_)]->item;
  auto option = PreviewOption::fromSettings(*SettingsManager::shared().currentSettings);
  option->startPosition = -1;
  // A local song sent as LPCM gets its option filled in here, any other local song must pass
  // `songGoesTo`, and an item that is not a `LocalMusicItem` goes on with the option as it is.
  if (const auto song = std::dynamic_pointer_cast<LocalMusicItem>(item); song && asLpcm) {
    option->protocolInfo = renderer_->protocolInfo();
    option->transcoding = Transcoding::on;
    option->asLpcm = true;
  } else if (song && !songGoesTo(*song, *renderer_, *option)) {
    end("cannot send the next song");
    return;
  }
  advancedLogger.info("{} plays the list on: {} (item {} of {}{})", renderer_->name(), item->title(), index_ + 1,
                      playlist_.size(), asLpcm ? ", as LPCM" : "");
  // If a second `send` raises the count from 1 to 2, the completion holding 1 no longer matches
  // and gives the renderer nothing.
  const uint64_t generation = ++generation_;
  std::weak_ptr<RendererListPlay> weak = weak_from_this();
  item->cancelPreparation();
  item->prepare(option, nullptr, [weak, generation, item, option](bool success) {
    auto list = weak.lock();
    // Ended meanwhile, or a later song is on its way.
    if (!list || list->generation_ != generation || list->renderer_->delegate().get() != list.get()) return;
    if (!success) {
      list->end("could not prepare the song");
      return;
    }
    list->renderer_->setItem(item, option);
  });
}

void RendererListPlay::end(const char* why) {
  advancedLogger.info("the list on {} ends: it {}", renderer_->name(), why);
  // Another delegate may have taken over already, and clearing it would cut off its reports.
  if (renderer_->delegate().get() == this) renderer_->setDelegate(nullptr);
  // Holds the list while the registry's reference is erased; after `end` the object may be gone,
  // so callers return at once.
  auto self = shared_from_this();
  std::erase(running(), self);
}
