#include "tests/support/TestSupport.h"

#include <fstream>
#include <random>
#include <sstream>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewAnimation.h"

namespace testsupport {

TempDir::TempDir() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("bma-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t countIn(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  if (part.empty()) return found;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

std::filesystem::path sourcePath(const std::string& relative) {
  return std::filesystem::path(BMA_SOURCE_DIR) / relative;
}

std::string readFixture(const std::string& folder, const std::string& name) {
  auto path = std::filesystem::path(BMA_SOURCE_DIR) / "tests" / folder / "fixtures" / name;
  auto text = readFile(path);
  EXPECT_FALSE(text.empty()) << "missing fixture " << path;
  return text;
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

void AppTest::SetUp() {
  dispatch::main().useVirtualClock();
  foundation::AppFolders::setRoot(root_.path());
  foundation::UserDefaults::resetStandard();
}

void AppTest::TearDown() {
  dispatch::main().runUntilIdle();
  // Work the test left on the background queues (a thumbnail stored after its answer, a cache
  // saved) ends with the test: later, it would write into folders the test has removed, or run
  // while the process exits and the libraries' static objects go (Qt's image writers among them).
  constexpr double kBackgroundWorkSeconds = 10;
  dispatch::global().waitUntilIdle(kBackgroundWorkSeconds);
  dispatch::main().runUntilIdle();
  // A running animation holds its views, and through its completion often the controller that
  // owns them: dropping its timer below would leave that cycle. It runs to its end first.
  constexpr double kAnimationStep = 0.25;
  constexpr int kAnimationSteps = 40;
  for (int step = 0; ui::ViewAnimation::runningCount() > 0 && step < kAnimationSteps; ++step) {
    dispatch::main().advance(kAnimationStep);
  }
  foundation::UserDefaults::resetStandard();
  foundation::AppFolders::setRoot({});
  dispatch::main().useVirtualClock();
}

}  // namespace testsupport
