#include "platform/foundation/Uuid.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Test TV";
// Qt's start, the 1.0 s start delay after the window shows, the renderer's random answer delay of
// up to MX (3 s) and the description fetch fit many times over.
constexpr auto kFoundLimit = 20s;
constexpr auto kExitLimit = 10s;
constexpr auto kPollInterval = 100ms;

// Polls the app's log file, which another process writes, until it holds every part of one line.
bool waitForLogLine(const fs::path& file, const std::vector<std::string>& parts, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (fs::exists(file)) {
      const std::string text = testsupport::readFile(file);
      size_t start = 0;
      while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (std::all_of(parts.begin(), parts.end(), [&](const auto& part) { return line.find(part) != line.npos; })) {
          return true;
        }
        start = end + 1;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The real program, headless in the app namespace with folders of its own: it finds the renderer
// once its window shows, and a SIGTERM ends it in order (will-terminate clears the served media).
TEST(AppPeerTest, ProgramFindsTheRendererAndEndsCleanlyOnSigterm) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  auto renderer = network.startRenderer(kRendererName, foundation::makeUuid());
  ASSERT_TRUE(renderer.ready);

  const fs::path home = network.workDir() / "home";
  const fs::path data = home / "data";
  const fs::path runtime = home / "runtime";
  const fs::path documents = data / "BeamoraPRO";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  for (const char* folder : {"videos", "audios"}) testsupport::writeFile(documents / folder / "stale.mp4", "x");

  auto app = network.runInApp({"env", "HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(),
                               "XDG_RUNTIME_DIR=" + runtime.string(), "QT_QPA_PLATFORM=offscreen", BMA_APP_BINARY});
  ASSERT_TRUE(app);

  const fs::path log = documents / "bmalog.txt";
  EXPECT_TRUE(waitForLogLine(log, {"device added", kRendererName}, kFoundLimit))
      << "the renderer was not found; log:\n"
      << (fs::exists(log) ? testsupport::readFile(log) : std::string("(none)"));
  // Launched: the stale media of the earlier run are gone already.
  EXPECT_FALSE(fs::exists(documents / "videos"));

  // Converted media of this run go at termination.
  testsupport::writeFile(documents / "audios" / "song.m4a", "x");
  app->terminate();
  const auto status = app->waitForExit(kExitLimit);
  ASSERT_TRUE(status) << "the program did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(fs::exists(documents / "videos"));
  EXPECT_FALSE(fs::exists(documents / "audios"));
  EXPECT_THAT(testsupport::readFile(log), HasSubstr("shut down"));
}

}  // namespace
