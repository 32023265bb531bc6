// Serves one file from the app's own HTTP server, exactly as a renderer would get it (a local file
// item with transcoding off, registered in the served-item table), for bench/http-serve-bench.sh
// to measure against other servers.
//
//   serve_bench <file>
//
// Prints "URL http://127.0.0.1:<port>/<uuid>.<ext>" once the server listens, then serves until
// SIGTERM or SIGINT. Exits 2 when the server does not come up listening within a few seconds.

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/LocalFileItem.h"
#include "app/model/PreviewOption.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingTypes.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/media/HeapTrim.h"

#include <signal.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr double kPollInterval = 0.05;
constexpr int kMaxPolls = 100;  // 5 s for the listener to come up

constexpr int kExitUsage = 1;
constexpr int kExitNotServing = 2;

// Polls on the main queue until the server reports a port, then prints the URL once.
void announceWhenListening(const std::string& servedPath, int pollsLeft, int& exitCode) {
  auto& server = LocalHTTPServer::shared();
  if (server.isRunning() && server.port() != "0") {
    std::cout << "URL http://127.0.0.1:" << server.port() << servedPath << std::endl;
    return;
  }
  if (pollsLeft == 0) {
    std::cerr << "serve_bench: the app's HTTP server is not listening (port " << server.port() << ")" << std::endl;
    exitCode = kExitNotServing;
    dispatch::main().stop();
    return;
  }
  dispatch::main().after(kPollInterval, [&servedPath, pollsLeft, &exitCode] {
    announceWhenListening(servedPath, pollsLeft - 1, exitCode);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The program's allocator policy, set as its main sets it, so that the figures are the program's.
  media::limitHeldMemory();
  if (argc != 2) {
    std::cerr << "usage: serve_bench <file>" << std::endl;
    return kExitUsage;
  }
  std::error_code error;
  auto path = std::filesystem::canonical(argv[1], error);
  if (error || !std::filesystem::is_regular_file(path)) {
    std::cerr << "serve_bench: no such file: " << argv[1] << std::endl;
    return kExitUsage;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and only the waiter
  // below takes the signals; it ends the loop through the main queue, never from a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    dispatch::main().async([] { dispatch::main().stop(); });
  }).detach();

  auto item = std::make_shared<LocalFileItem>(foundation::Url::fileUrl(path));
  PreviewOption option;
  option.transcoding = Transcoding::off;
  const auto servedPath = URLHelper::registerServedItem(item, option);

  int exitCode = 0;
  dispatch::main().async([&servedPath, &exitCode] {
    LocalHTTPServer::shared().startServer();
    announceWhenListening(servedPath, kMaxPolls, exitCode);
  });
  dispatch::main().run();

  LocalHTTPServer::shared().stopServer();
  URLHelper::clearServedItems();
  advancedLogger.shutdown();
  return exitCode;
}
