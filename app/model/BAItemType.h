#pragma once

// The kind of a media item.
enum class BAItemType { container = 0, videoItem = 1, audioItem = 2, imageItem = 3, item = 4 };

// The kind of a progress report while an item is being prepared.
enum class ProgressType { downloading = 0, transcoding = 1 };
