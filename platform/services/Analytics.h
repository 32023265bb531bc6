#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace services {

// One parameter value of a usage event: text, a whole number or a real number.
struct ParameterValue {
  using Storage = std::variant<std::string, int64_t, double>;

  Storage value;

  ParameterValue(int v) : value(int64_t{v}) {}
  ParameterValue(int64_t v) : value(v) {}
  ParameterValue(double v) : value(v) {}
  ParameterValue(const char* v) : value(std::string(v)) {}
  ParameterValue(std::string v) : value(std::move(v)) {}

  friend bool operator==(const ParameterValue&, const ParameterValue&) = default;
};

using EventParameters = std::map<std::string, ParameterValue>;

// Usage analytics kept on this machine: each event becomes one JSON line
//   {"time":"2024-05-01T12:00:00.250Z","name":"PlayStart","parameters":{"Type":"video"}}
// appended to "analytics.jsonl" in the app's Documents folder, where the user can read it.
// Nothing is sent anywhere.
//
// Thread contract: `logEvent` may be called from any thread; it writes synchronously on the
// calling thread, and concurrent events never interleave within a line. Failures (folder not
// writable, disk full) are swallowed: analytics never disturbs the app.
class Analytics {
 public:
  using Sink = std::function<void(const std::string& name, const EventParameters& parameters)>;

  static Analytics& shared();

  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  void logEvent(const std::string& name, const EventParameters& params = {});

  // While set, events go to `sink` instead of the file; it runs on the thread that logs the event.
  // nullptr goes back to the file.
  void setSinkForTesting(Sink sink);

 private:
  Analytics() = default;

  std::mutex mutex_;
  Sink sink_;
};

}  // namespace services
