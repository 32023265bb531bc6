#include "platform/net/IoContext.h"

#include "platform/dispatch/Shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/HttpClient.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/UdpSocket.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/ThreadCount.h"

namespace {

using testsupport::threadCount;

void runAtOnce(std::function<void()> block) {
  block();
}

// The quit ends the process's net use for good (the I/O threads and the HTTP clients' loops), so
// it runs in a process of its own. Its checks end that process with a status that tells which one
// failed.
TEST(IoThreadsDeathTest, TheQuitJoinsEveryIoThreadAndSocketsStillCloseAfterwards) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t before = threadCount();
        // A listener starts the shared context's threads and the accepted connections' ones.
        net::TcpListener listener;
        // Connections are kept open and never answered.
        static std::mutex keptMutex;
        static std::vector<std::shared_ptr<net::TcpConnection>> kept;
        if (!listener.start("127.0.0.1", 0, runAtOnce, [](std::shared_ptr<net::TcpConnection> connection) {
              std::lock_guard lock(keptMutex);
              kept.push_back(std::move(connection));
            }))
          std::exit(2);
        net::UdpSocket socket;
        if (!socket.open() || !socket.bindToAddress("127.0.0.1", 0)) std::exit(3);
        if (!socket.beginReceiving(runAtOnce, [](std::string, std::string, uint16_t) {})) std::exit(4);
        // A request that the listener never answers keeps an HTTP client's transfer loop running.
        static std::atomic<bool> cancelled{false};
        net::HttpClient client;
        client.start(net::HttpRequest("GET", "http://127.0.0.1:" + std::to_string(listener.localPort()) + "/"), {},
                     [](net::HttpResponse response) {
                       cancelled = response.error && response.error->kind == net::TransportError::Kind::cancelled;
                     });
        // Threads exist once made: nothing to wait for.
        if (threadCount() < before + 3) std::exit(5);

        if (!dispatch::shutdown(5).empty()) std::exit(9);
        // A transfer loop has ended its work when the quit returns; its thread takes its last steps.
        const auto settled = std::chrono::steady_clock::now() + peerlimits::kState;
        while (threadCount() != before && std::chrono::steady_clock::now() < settled) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (threadCount() != before) {
          std::cerr << threadCount() << " threads after the stop, " << before << " before" << std::endl;
          std::exit(6);
        }
        if (!cancelled.load()) std::exit(11);
        if (!dispatch::shutdown(5).empty()) std::exit(10);  // twice is once
        // Sockets closed and made afterwards neither hang nor start threads.
        socket.close();
        listener.stop();
        net::UdpSocket late;
        if (!late.open()) std::exit(7);
        late.close();
        if (threadCount() != before) std::exit(8);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
