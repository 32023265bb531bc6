#pragma once

#include <chrono>

#include "tests/support/TestSupport.h"

// How long the tests against real programs and peers (the app under an X server, gmediarender,
// minidlna, fake receivers), and the tests that wait for real threads of their own (FFmpeg's
// players and exports, an X server), wait for something to happen. Each limit bounds a hang and never judges
// speed: a wait ends as soon as its event comes, so a quiet machine never waits longer for a larger
// limit. They hold far above what a quiet machine needs, for a machine busy with other work beside
// the suite (a build, busy loops, other test programs: load three to four times its processors).
namespace peerlimits {

using namespace std::chrono_literals;

// The one knob for a machine slower still: every limit below is this many times its value.
inline constexpr int kSlowMachine = 1;

// A limit from its value for the plain build on a busy machine: sanitizer builds run the same code
// several times slower (testsupport::patience).
template <typename Rep, typename Period>
constexpr std::chrono::milliseconds bound(std::chrono::duration<Rep, Period> busy) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::patience(busy * kSlowMachine));
}

// A program started by a test is up: its first log lines, its server's port, a peer's "ready".
inline constexpr auto kStart = bound(60s);
// The program's window shows on the X server (Qt's start, fonts, the first frame).
inline constexpr auto kWindow = bound(60s);
// A device is found and described over the test network (a search answer alone may wait 3 s).
inline constexpr auto kFound = bound(60s);
// What a click or key asked for has happened: the screen changed and settled, the step's log line
// is written, a thumbnail or a page drawn.
inline constexpr auto kScreen = bound(30s);
// A renderer or receiver reaches the state an action asked for, and the app's poll has learnt it.
inline constexpr auto kState = bound(30s);
// An item plays on a renderer: the app prepares or converts it, the renderer fetches it and builds
// its pipeline.
inline constexpr auto kPlaying = bound(120s);
// The same, when the app converts the video first: the conversion runs on the lowered-priority
// background queue, which yields to all other work on the machine (minutes at a load of six times
// its processors). Only the peer tests' ctest limit (600 s) is longer.
inline constexpr auto kConverted = bound(300s);
// One answer to one request (HTTP, SOAP, a tool run such as xdotool).
inline constexpr auto kAnswer = bound(10s);
// A program ends after SIGTERM, and a peer after its terminate.
inline constexpr auto kExit = bound(30s);
// A copy of a test run inside the app namespace ends: it bounds each of its own waits, so this only
// catches a copy that hangs outside them (under ctest's own limit of 300 s a test, 600 s for the
// peer tests).
inline constexpr auto kTestCopy = bound(280s);

// A limit in seconds, for the waits that take them so (dispatch::MainQueue::runUntil).
constexpr double seconds(std::chrono::milliseconds limit) {
  return std::chrono::duration<double>(limit).count();
}

}  // namespace peerlimits
