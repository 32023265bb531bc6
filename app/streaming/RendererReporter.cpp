/*
 * Delivers a renderer's state, position and duration to its delegate, and its playing or stopped
 * state to app-wide observers. The delayed reports carry a weak renderer pointer into a main-queue
 * block, which locks it there and asks the renderer for its delegate. The immediate reports lock
 * the reporter's own weak delegate and call it on the caller's stack.
 */
#include "app/streaming/RendererReporter.h"

#include <optional>
#include <string>
#include <utility>

#include "app/model/DeviceNotifications.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

void RendererReporter::stateLater(std::weak_ptr<BARenderControl> renderer, BARenderState state, int code) {
  // Only a weak pointer is queued, so a waiting report does not prolong the renderer's life.
  dispatch::main().async([weak = std::move(renderer), state, code] {
    auto self = weak.lock();
    if (!self) return;
    auto delegate = self->delegate();
    if (!delegate) return;
    // A renderer without an item still reports its state; the delegate then gets an absent item
    // id.
    std::optional<std::string> itemId;
    if (auto item = self->item()) itemId = item->id();
    delegate->stateUpdated(self->id(), itemId, state, code);
  });
}

void RendererReporter::positionLater(std::weak_ptr<BARenderControl> renderer, double seconds) {
  dispatch::main().async([weak = std::move(renderer), seconds] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->positionChanged(seconds);
  });
}

void RendererReporter::durationLater(std::weak_ptr<BARenderControl> renderer, double seconds) {
  dispatch::main().async([weak = std::move(renderer), seconds] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->durationAvailable(seconds);
  });
}

void RendererReporter::positionNow(double seconds) const {
  if (auto delegate = delegate_.lock()) delegate->positionChanged(seconds);
}

void RendererReporter::durationNow(double seconds) const {
  if (auto delegate = delegate_.lock()) delegate->durationAvailable(seconds);
}

void RendererReporter::postPlayingOrStopped(std::shared_ptr<void> renderer, BARenderState state) {
  // Other states must leave here, because the choice below maps whatever is not stopped to the
  // playing notification.
  if (state != BARenderState::stopped && state != BARenderState::playing) return;
  auto name = state == BARenderState::stopped ? kRendererStoppedNotification : kRendererPlayingNotification;
  foundation::NotificationCenter::defaultCenter().post(name, std::move(renderer));
}

void RendererReporter::postStopped(std::shared_ptr<void> renderer) {
  foundation::NotificationCenter::defaultCenter().post(kRendererStoppedNotification, std::move(renderer));
}
