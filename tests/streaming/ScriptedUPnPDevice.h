#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/streaming/SSDPDevice.h"
#include "tests/support/HttpFixtureServer.h"

namespace testsupport {

// A UPnP device on loopback that answers SOAP actions from a script, for what real devices do
// rarely or never on demand: faults with chosen codes, odd states, slow answers. Every action gets
// a success without values unless the test scripted answers for it; scripted answers are used in
// order and the last one repeats. Actions can be held: their answers wait until released.
// The server's threads answer; the test's thread scripts and reads.
class ScriptedUPnPDevice {
 public:
  struct Action {
    std::string service;                           // "AVTransport"
    std::string name;                              // "Play"
    std::map<std::string, std::string> arguments;  // as the device reads them (unescaped)
    std::string body;                              // the request body as sent
  };

  ScriptedUPnPDevice();
  ~ScriptedUPnPDevice();

  // A record for this device with the control URLs of its three renderer services and of
  // ContentDirectory, and the given extra properties ("friendlyName", "Sink", ...).
  SSDPDevicePtr makeRecord(const std::map<std::string, std::string>& properties = {});

  // The answer body of a successful action with these values, and a UPnP fault with this code.
  static FixtureResponse success(const std::string& action, const std::map<std::string, std::string>& values = {});
  static FixtureResponse fault(int code);

  void script(const std::string& action, std::vector<FixtureResponse> answers);
  // Answers `action` with what `answer` makes of it, before any script: a device whose answers
  // follow from what it was asked before. Called on an answering thread under the device's lock.
  using Responder = std::function<FixtureResponse(const Action&)>;
  void respond(const std::string& action, Responder answer);
  void hold(const std::string& action);
  void release(const std::string& action);

  std::vector<Action> actions() const;
  // The action names in arrival order, optionally of one service only.
  std::vector<std::string> names(const std::string& service = "") const;
  size_t count(const std::string& action) const;
  // Waits (real time, bounded) until `action` has arrived `times` times in all.
  bool waitFor(const std::string& action, size_t times = 1, double seconds = 5.0) const;

 private:
  FixtureResponse answer(const std::string& service, const FixtureRequest& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::deque<FixtureResponse>> scripts_;
  std::map<std::string, Responder> responders_;
  std::set<std::string> held_;
  std::vector<Action> actions_;
  bool stopping_ = false;
  // Last, so that it stops (and joins the answering threads) while the state above still lives.
  HttpFixtureServer server_;
};

}  // namespace testsupport
