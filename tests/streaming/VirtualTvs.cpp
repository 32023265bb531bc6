/*
 * Routes the SOAP actions of SSDPDevice records to ScriptedTvs, through a test transport that the
 * constructor installs and the destructor removes. exchange() settles silenced and empty addresses
 * when the request goes out; otherwise the request is read once the TV has thawed, and the answer
 * is delivered after the TV's answerTime. A lost or silenced request never gets its reply called,
 * so the sender's own timeout has to end it.
 */
#include "tests/streaming/VirtualTvs.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "tests/streaming/ScriptedUPnPDevice.h"

#include <utility>

namespace testsupport {

VirtualTvs::VirtualTvs() {
  // The hook holds only a weak reference to alive_, so a call that arrives after the destructor
  // has run does nothing instead of using a dead object. The delayed read in exchange() is guarded
  // in the same way.
  SSDPDevice::setActionExchangeForTesting(
      [this, alive = std::weak_ptr<bool>(alive_)](const SSDPDevice::ActionExchange& e,
                                                  std::function<void(const SSDPDevice::ActionReply&)> reply) {
        if (alive.lock()) exchange(e, std::move(reply));
      });
}

VirtualTvs::~VirtualTvs() {
  alive_.reset();
  SSDPDevice::setActionExchangeForTesting(nullptr);
}

void VirtualTvs::place(const std::string& address, std::shared_ptr<Tv> tv) {
  if (tv) {
    tvs_[address] = std::move(tv);
  } else {
    tvs_.erase(address);
  }
}

std::string VirtualTvs::addressOf(const std::string& url) {
  auto parsed = foundation::Url::parse(url);
  // Text that does not parse serves as its own address; a URL with host tv and no port gives
  // tv:80.
  if (!parsed) return url;
  return std::string(parsed->host()) + ":" + std::to_string(parsed->port().value_or(80));
}

std::map<std::string, std::string> VirtualTvs::argumentsOf(const SSDPDevice::ActionArguments& arguments) {
  return {arguments.begin(), arguments.end()};
}

SSDPDevice::ActionReply VirtualTvs::replyOf(const std::string& action, const ScriptedTv::Reply& reply) {
  const FixtureResponse response =
      reply.fault ? ScriptedUPnPDevice::fault(reply.fault) : ScriptedUPnPDevice::success(action, reply.values);
  return {response.status, response.body};
}

void VirtualTvs::exchange(const SSDPDevice::ActionExchange& e,
                          std::function<void(const SSDPDevice::ActionReply&)> reply) {
  const double sent = dispatch::main().now();
  const std::string address = addressOf(e.url);
  if (observe) observe({sent, sent, address, e, -2});
  if (silenced_.contains(address)) {
    if (observe) observe({sent, sent, address, e, 0});
    return;
  }
  auto found = tvs_.find(address);
  if (found == tvs_.end()) {
    if (observe) observe({sent, sent, address, e, -1});
    reply({0, {}});
    return;
  }
  std::shared_ptr<Tv> tv = found->second;
  // Holds the TV by shared pointer, so place() may take it away while the request waits for the
  // thaw. The script is asked with the time of reading, not the time of sending.
  auto read = [this, alive = std::weak_ptr<bool>(alive_), tv, e, address, sent, reply = std::move(reply)] {
    if (!alive.lock()) return;
    const double now = dispatch::main().now();
    SSDPDevice::ActionReply answer;
    int code = 200;
    if (e.service != "AVTransport") {
      answer = replyOf(e.action, {});
    } else {
      ScriptedTv::Reply got = tv->tv->answer(e.action, argumentsOf(e.arguments), now);
      if (!got.lost && tv->drops && tv->drops(e)) got.lost = true;
      if (got.lost) {
        if (observe) observe({sent, now, address, e, 0});
        return;
      }
      code = got.fault ? got.fault : 200;
      answer = replyOf(e.action, got);
    }
    if (observe) observe({sent, now, address, e, code});
    // The answer is already fixed here; only its delivery waits, so later changes to the TV do not
    // alter it.
    if (tv->answerTime > 0) {
      dispatch::main().after(tv->answerTime, [reply, answer] { reply(answer); });
    } else {
      reply(answer);
    }
  };
  const double now = dispatch::main().now();
  if (tv->frozenUntil > now) {
    dispatch::main().after(tv->frozenUntil - now, std::move(read));
  } else {
    read();
  }
}

}  // namespace testsupport
