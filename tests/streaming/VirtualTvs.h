#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/streaming/SSDPDevice.h"
#include "tests/streaming/ScriptedTv.h"

namespace testsupport {

// ScriptedTvs that answer the records' SOAP actions in-process, through the records' test
// transport, on the main queue and its virtual clock: nothing waits for real time, and a run is
// the same every time. Each TV is found by the host and port of the control URL an action goes to;
// an action to an address where no TV is gets "connection refused". Actions other than
// AVTransport's (volume, protocol info) get an empty success. Main queue only; made and dropped
// by the test, which puts the HTTP client back.
class VirtualTvs {
 public:
  // One TV at one address, as the test shapes it while it runs.
  struct Tv {
    explicit Tv(ScriptedTv::Manners manners)
        : tv(std::make_shared<ScriptedTv>(manners)), answerTime(manners.answerLate) {}
    std::shared_ptr<ScriptedTv> tv;
    // Every answer comes this long after the request reached the TV.
    double answerTime = 0;
    // Frozen until then: a request is read when the TV thaws and answered as it stands then.
    double frozenUntil = 0;
    // Whether this request is lost (no answer ever); asked once per request, after ScriptedTv's own
    // loseEvery.
    std::function<bool(const SSDPDevice::ActionExchange&)> drops;
  };

  // What happened to one request, for a test's transcript.
  struct Event {
    double sent;      // when it went out
    double answered;  // when it was read (or the time it was lost)
    std::string address;
    SSDPDevice::ActionExchange exchange;
    int answer;  // 200, the fault code, 0: lost, -1: nobody there
  };

  VirtualTvs();
  ~VirtualTvs();
  VirtualTvs(const VirtualTvs&) = delete;
  VirtualTvs& operator=(const VirtualTvs&) = delete;

  // Puts `tv` at `address` ("127.0.0.1:49152"); nullptr takes it away.
  void place(const std::string& address, std::shared_ptr<Tv> tv);
  // From now on nothing answers at `address`, not even a refusal: its requests time out (a test
  // stops a sender that would loop on instant refusals).
  void silence(const std::string& address) { silenced_.insert(address); }
  // Called on the main queue as each request goes out (answer not known yet: -2) and as it is
  // read or lost.
  std::function<void(const Event&)> observe;

  static std::string addressOf(const std::string& url);
  static std::map<std::string, std::string> argumentsOf(const SSDPDevice::ActionArguments& arguments);
  static SSDPDevice::ActionReply replyOf(const std::string& action, const ScriptedTv::Reply& reply);

 private:
  void exchange(const SSDPDevice::ActionExchange& exchange, std::function<void(const SSDPDevice::ActionReply&)> reply);

  std::map<std::string, std::shared_ptr<Tv>> tvs_;
  std::set<std::string> silenced_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace testsupport
