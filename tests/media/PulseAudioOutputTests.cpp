#include "platform/media/PulseAudioOutput.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The sound library is loaded by the first stream: with no sound server to reach, that stream
// fails as a missing server makes it fail (the player then plays into its null sink), and the
// library itself was found and answered.
TEST(PulseAudioOutputTest, WithoutASoundServerNoStreamOpensAndTheLibraryLoads) {
  std::mutex mutex;
  std::vector<std::string> errors;
  foundation::setLogHandler([&](foundation::LogLevel level, std::string_view tag, std::string_view text) {
    std::lock_guard lock(mutex);
    if (level == foundation::LogLevel::error) errors.push_back(std::string(tag) + ": " + std::string(text));
  });
  const char* before = std::getenv("PULSE_SERVER");
  const std::string saved = before ? before : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/bma-no-sound-server", 1);

  EXPECT_EQ(media::PulseAudioOutput::open({48000, 2}, "test"), nullptr);

  if (before) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  foundation::setLogHandler(nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

}  // namespace
