#pragma once

// Forgets everything served to renderers: empties the served-item table, then deletes the
// documents folders "videos" (converted videos) and "audios" (exported songs). Deletion errors are
// ignored. Run at launch, at termination and whenever the playback screen loads, so converted media
// never outlive a run. Main thread.
void clearServedMedia();
