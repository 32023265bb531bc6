#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/BARenderControl.h"
#include "platform/dispatch/MainQueue.h"

// Tells a renderer's delegate of its new state on a later main-queue turn, never inside the call
// that changed it, with the delegate and the item the renderer has at that moment; nothing when
// the renderer or its delegate has gone by then. `Renderer` is a BADevice and a BARenderControl.
// Main thread.
template <typename Renderer>
void reportStateLater(std::weak_ptr<Renderer> renderer, BARenderState state, int code = -1) {
  dispatch::main().async([weak = std::move(renderer), state, code] {
    auto self = weak.lock();
    if (!self) return;
    auto delegate = self->delegate();
    if (!delegate) return;
    std::optional<std::string> itemId;
    if (auto item = self->item()) itemId = item->id();
    delegate->stateUpdated(self->id(), itemId, state, code);
  });
}
