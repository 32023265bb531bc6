#pragma once

#include <cstdint>

#include "app/services/SettingTypes.h"

// The user's playback settings. One instance lives in SettingsManager::currentSettings; screens
// change its fields and then save. Main thread only.
class Settings {
 public:
  TVResolution resolution = TVResolution::fullHD;
  Quality videoQuality = Quality::middle;
  Transcoding transcoding = Transcoding::on;
  PlayerType playerType = PlayerType::native;
  int64_t duration = 3;  // seconds a photo stays on screen in list play
  bool keepScreenOn = true;
  bool joinedProductImprovemnetProgram = true;  // opt-in to usage events
  PlayMode playmode = PlayMode::loop;

  // The values in force at the last `saveLastValues`, in memory only: a playback screen compares
  // them with the current ones to see whether the user changed a setting since.
  TVResolution lastResolution = TVResolution::fullHD;
  Quality lastVideoQuality = Quality::middle;
  Transcoding lastTranscoding = Transcoding::auto_;
  PlayerType lastPlayerType = PlayerType::native;

  // Reads each stored key on its own; a missing, foreign or out-of-range value leaves its field.
  void load();
  // Writes every stored field and synchronizes the store.
  void save() const;
  void saveLastValues();
};
