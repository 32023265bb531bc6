/*
 * Checks the handover of URLs over a Unix socket file: one channel listens at a path, and send()
 * tells whether a listener took the URL. Received gathers what the channel's callback hands over,
 * under a lock, while the test waits. Each test declares it before the channel, so the channel is
 * destroyed first and its callback cannot meet a dead collector.
 */
#include "app/core/OpenUrlChannel.h"

#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The URLs a channel handed over, waited for with a bounded wait.
class Received {
 public:
  void add(std::string url) {
    std::lock_guard lock(mutex_);
    urls_.push_back(std::move(url));
    changed_.notify_all();
  }
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // When the wait runs out, whatever has arrived is returned, so a missing URL shows as a failed
    // comparison and not as a hang.
    changed_.wait_for(lock, peerlimits::kState, [&] { return urls_.size() >= count; });
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
};

TEST(OpenUrlChannelTest, RunningInstanceTakesTheUrlsOfLaterProcesses) {
  testsupport::TempDir dir;
  const auto path = dir / "open-url.sock";
  EXPECT_FALSE(OpenUrlChannel::send(path, "kelobma://oauthCallback?code=0")) << "nobody listens yet";

  Received received;
  {
    OpenUrlChannel channel(path, [&](std::string url) { received.add(std::move(url)); });
    ASSERT_TRUE(channel.isListening());
    OpenUrlChannel second(path, [](std::string) { ADD_FAILURE() << "a second instance took a URL"; });
    EXPECT_FALSE(second.isListening());

    const std::string longUrl = "kelobma://oauthCallback?state=" + std::string(3000, 's');
    EXPECT_TRUE(OpenUrlChannel::send(path, "kelobma://oauthCallback?code=1"));
    EXPECT_TRUE(OpenUrlChannel::send(path, longUrl));
    // One character over the limit is the shortest URL that must be refused; the exact list below
    // also shows that it was not delivered.
    EXPECT_FALSE(OpenUrlChannel::send(path, std::string(OpenUrlChannel::kMaxUrlLength + 1, 'x')));
    EXPECT_EQ(received.waitFor(2), (std::vector<std::string>{"kelobma://oauthCallback?code=1", longUrl}));
  }
  EXPECT_FALSE(OpenUrlChannel::send(path, "kelobma://oauthCallback?code=2")) << "the channel outlived its owner";
}

// A killed instance leaves its socket file behind; the next one listens in its place.
TEST(OpenUrlChannelTest, ReplacesTheSocketOfAnInstanceThatIsGone) {
  testsupport::TempDir dir;
  const auto path = dir / "open-url.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the file, and closing the descriptor does not remove it, so the path stays
    // taken with nobody listening, and a plain bind there would fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  Received received;
  OpenUrlChannel channel(path, [&](std::string url) { received.add(std::move(url)); });
  ASSERT_TRUE(channel.isListening());
  EXPECT_TRUE(OpenUrlChannel::send(path, "kelobma://oauthCallback?code=3"));
  EXPECT_EQ(received.waitFor(1), std::vector<std::string>{"kelobma://oauthCallback?code=3"});
}

}  // namespace
