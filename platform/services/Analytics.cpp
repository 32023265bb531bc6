#include "platform/services/Analytics.h"

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileDescriptor.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <filesystem>

namespace services {

namespace {

constexpr const char* kFileName = "analytics.jsonl";

// ISO-8601 in UTC with milliseconds: "2024-05-01T12:00:00.250Z".
std::string utcTimestamp() {
  auto now = std::chrono::system_clock::now();
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof(text) - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

std::string jsonLine(const std::string& name, const EventParameters& params) {
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
  for (const auto& [key, parameter] : params) {
    std::visit([&, &key = key](const auto& v) { parameters[key] = v; }, parameter.value);
  }
  nlohmann::ordered_json event;
  event["time"] = utcTimestamp();
  event["name"] = name;
  event["parameters"] = std::move(parameters);
  // Invalid UTF-8 in a name or value is replaced rather than losing the whole event.
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void appendLine(const std::string& line) {
  std::filesystem::path file = foundation::AppFolders::documents() / kFileName;
  foundation::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return;
  // One write per line so that a reader never sees two events run together.
  while (::write(fd.get(), line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace

Analytics& Analytics::shared() {
  static Analytics instance;
  return instance;
}

void Analytics::logEvent(const std::string& name, const EventParameters& params) {
  try {
    Sink sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    if (sink) {
      sink(name, params);
      return;
    }
    std::string line = jsonLine(name, params);
    std::lock_guard lock(mutex_);
    appendLine(line);
  } catch (...) {
    // Analytics is best effort; nothing here may reach the caller.
  }
}

void Analytics::setSinkForTesting(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

}  // namespace services
