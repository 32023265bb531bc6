#pragma once

// Forgets everything served to renderers: empties the served-item table, stops the conversions
// under way and forgets the converted videos, then deletes the documents folders "videos"
// (converted videos) and "audios" (exported songs). Deletion errors are ignored. Run at launch and
// at termination, so converted media never outlive a run. Main thread.
void clearServedMedia();

// What a playback screen forgets when it loads: the served-item table and the exported songs. The
// run's converted videos stay, for any later page that plays the same video with the same
// settings. Main thread.
void forgetServedItems();
