#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A crowd of simulated TVs: from a seed, two ScriptedTvs with a random mix of manners (answer
// times, lost requests, seek lags, freezes across an item's end, another controller's Pause, Seek
// and Stop) and a user who plays a list on them and on this computer (play at a place, pause, play,
// seek, next, move between the TVs and here, a setting that prepares the item again, quit), driven
// through UPnPRenderer's public API as the page drives it, on the main queue's virtual clock, with
// every SOAP action answered in-process (VirtualTvs). After every step of the clock the invariants
// below are checked; a run is the same for the same seed.
//
// Call on the main queue, which must be on the virtual clock (the run uses it and leaves it idle).
struct TvCrowdRun {
  uint64_t seed = 0;
  // The invariants broken, each once, by name, with the time and a line of why.
  std::vector<std::string> broken;
  // Every step, request, answer and report, with its time.
  std::string transcript;
  // The TVs' manners and the user's plan, in one line each.
  std::string manners;
  double virtualSeconds = 0;
};

TvCrowdRun runTvCrowd(uint64_t seed);

// The invariants' names, as `broken` starts with them.
inline const char* const kTvCrowdInvariants[] = {
    "left paused",        // the TV paused with nobody's pause but the app's hold
    "two playing",        // after a move, two targets played on for longer than an answer allows
    "end not told",       // the TV played the item out and the renderer did not report its end
    "place not reached",  // a place sought or moved to was neither reached nor a reason told
    "told twice",         // a reason (cannot seek, cannot pause) told more than once for the item
    "resent",             // the same command sent again and again, or requests without bound
    "state differs",      // the reported state is not the TV's, long after the TV settled
    "wifi text",          // the failure without a reason, for a TV that did answer
    "impostor",           // an action went to an address the TV never had
};

}  // namespace testsupport
