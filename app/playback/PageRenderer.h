#pragma once

#include <optional>
#include <string>

#include "app/model/BARenderControl.h"
#include "app/model/PreviewOption.h"
#include "app/streaming/SSDPDevice.h"

// How a playback page finds the renderer it plays on. Main thread only.

// Whether a renderer id names this computer: no choice yet, or this computer's device name.
bool isThisComputer(const std::optional<std::string>& rendererId);

// This computer as the play-to choices name it: its device name.
std::string thisComputerShownName();
// A renderer's name as the play-to choices show it: this computer's for none or one of its own
// players (whose internal names never reach the screen).
std::string shownName(const BARenderControl* renderer);

// A network renderer that is no longer in DataModel's registry: its record expired or said
// goodbye, or the network changed. Nothing more is sent to it.
bool hasLeftTheRegistry(const BARenderControl& renderer);

// The renderer of DataModel's current renderer id, or none.
BARenderControlPtr selectedRenderer();

// The renderer a page takes when it becomes active. A device the screen was opened to play to
// wins: when the cast library knows the same television (its cast id is part of the device's
// uuid without hyphens) the cast renderer plays, else the renderer of that uuid. The choice
// becomes DataModel's current renderer id. Without a device, the current renderer.
BARenderControlPtr rendererForActivation(const SSDPDevicePtr& destination);

// Speakers of that maker show no pictures: for a photo or a video such a renderer gives way to
// this computer (which becomes the current renderer) and none is returned; any other is returned
// as it is.
BARenderControlPtr withoutPicturelessSpeaker(const BARenderControlPtr& renderer);

// A localized `text` with its first "[DEVICE_NAME]" replaced by the renderer's name (the text
// unchanged without one).
std::string withDeviceName(std::string text, const std::string& rendererName);

// The status line while an item starts on a renderer: "starting_playback_on_device_name".
std::string startingPlaybackText(const std::string& rendererName);

class LocalMusicItem;

// Fills `option` for a song of this computer's library going to a network renderer: the
// renderer's sink list decides whether the song goes as its own file or exported (transcoding on).
// False when it can go neither way (its type is not taken and that format cannot be exported).
bool songGoesTo(const LocalMusicItem& song, const BARenderControl& renderer, PreviewOption& option);

// A TV that shows pictures in a slide show of its own, which stays over a video sent after a
// picture (its description's model name says so).
bool showsPicturesInASlideShow(const BARenderControl* renderer);
