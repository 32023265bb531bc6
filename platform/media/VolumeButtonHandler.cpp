/*
 * Each key press first steps the shared session's volume and then runs the caller's block, for as
 * long as the captured token is held.
 */
#include "platform/media/VolumeButtonHandler.h"

#include "platform/media/AudioSession.h"
#include "platform/ui/HardwareKeys.h"

#include <utility>

namespace media {

VolumeButtonHandler::VolumeButtonHandler(std::function<void()> upBlock, std::function<void()> downBlock)
    : token_(ui::HardwareKeys::captureVolumeKeys(
          [up = std::move(upBlock), down = std::move(downBlock)](bool isUp) {
            AudioSession& session = AudioSession::shared();
            const float step = isUp ? AudioSession::volumeKeyStep : -AudioSession::volumeKeyStep;
            session.setOutputVolume(session.outputVolume() + step);
            const auto& block = isUp ? up : down;
            // Calling an empty std::function throws, so either block may be left empty.
            if (block) block();
          })) {}

VolumeButtonHandler::~VolumeButtonHandler() {
  ui::HardwareKeys::releaseVolumeKeys(token_);
}

}  // namespace media
