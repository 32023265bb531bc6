/*
 * Sends SOAP requests to a renderer and turns its answers into states, positions and volumes that
 * a test can check. The constructor finds the host, port and control paths, and every later
 * request uses them. Queries run through inApp, on a short-lived thread in the app's network
 * namespace, while controlFromPeer does the same from a peer's namespace. The waiting methods
 * repeat these queries on the calling thread until a condition holds or time runs out.
 */
#include "tests/peers/RendererProbe.h"

#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace peertest {

namespace {

using namespace std::chrono_literals;

constexpr const char* kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr const char* kRenderingControl = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr auto kAnswerLimit = peerlimits::kAnswer;
constexpr auto kRendererPoll = 200ms;

}  // namespace

RendererProbe::RendererProbe(const testsupport::PeerNetwork& network, const std::string& location) : network_(network) {
  static const std::regex url("^http://([0-9.]+):([0-9]+)(/.*)$");
  std::smatch match;
  // A location that doesn't match leaves the host and both control paths empty, so ready() is
  // false.
  if (!std::regex_match(location, match, url)) return;
  host_ = match[1].str();
  port_ = std::stoi(match[2].str());
  const std::string path = match[3].str();
  std::optional<std::string> description;
  inApp([&] {
    description = timedExchange(
        host_, port_, "GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n", kAnswerLimit);
  });
  // The control URL follows the service type inside its <service> element.
  auto controlPath = [&](const char* type) {
    // [\s\S] also matches line breaks, which a dot would not, and the lazy *? stops at the first
    // controlURL after the service type instead of running on to a later service's.
    const std::regex service(std::string("<serviceType>") + type +
                             "</serviceType>[\\s\\S]*?<controlURL>([^<]+)</controlURL>");
    std::smatch found;
    if (!description || !std::regex_search(*description, found, service)) return std::string();
    std::string path = found[1].str();
    // The pattern captures at least one character, so front() is valid. A relative "ctl/AVT"
    // becomes "/ctl/AVT".
    if (path.front() != '/') path.insert(0, "/");
    return path;
  };
  controlPath_ = controlPath(kAVTransport);
  renderingPath_ = controlPath(kRenderingControl);
}

Transport RendererProbe::transport() {
  Transport result;
  inApp([&] {
    const auto info = action("GetTransportInfo");
    const auto media = action("GetMediaInfo");
    // The placeholders tell a missing answer from an answer without the element. Neither equals a
    // real state such as PLAYING, so a wait for one simply polls on.
    result.state = info ? elementText(*info, "CurrentTransportState").value_or("(no state)") : "(no answer)";
    if (media) {
      result.uri = elementText(*media, "CurrentURI").value_or("");
      result.metadata = elementText(*media, "CurrentURIMetaData").value_or("");
    }
  });
  return result;
}

std::optional<double> RendererProbe::position() {
  std::optional<std::string> time;
  inApp([&] {
    if (const auto info = action("GetPositionInfo")) time = elementText(*info, "RelTime");
  });
  static const std::regex clock("^\\s*([0-9]+):([0-9]{1,2}):([0-9]{1,2}(\\.[0-9]+)?)\\s*$");
  std::smatch match;
  if (!time || !std::regex_match(*time, match, clock)) return std::nullopt;
  // For example, "0:01:25.5" gives 0 * 3600 + 1 * 60 + 25.5 = 85.5 seconds.
  return std::stod(match[1].str()) * 3600 + std::stod(match[2].str()) * 60 + std::stod(match[3].str());
}

Transport RendererProbe::waitUntil(const std::function<bool(const Transport&)>& wanted,
                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto now = transport();
    // The deadline is checked after the query, so even a zero limit asks once. On a timeout the
    // returned value may not satisfy the condition, so callers must check it again.
    if (wanted(now) || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(kRendererPoll);
  }
}

std::optional<double> RendererProbe::waitForPosition(const std::function<bool(double)>& wanted,
                                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto now = position();
    if ((now && wanted(*now)) || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(kRendererPoll);
  }
}

Transport RendererProbe::waitFor(const std::string& state, std::chrono::milliseconds limit) {
  return waitUntil([&](const Transport& now) { return now.state == state; }, limit);
}

std::vector<std::string> RendererProbe::statesDuring(std::chrono::milliseconds span) {
  std::vector<std::string> states;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    const auto now = transport().state;
    // Only adjacent repeats are dropped: PLAYING, PLAYING, STOPPED, PLAYING is kept as three
    // entries. A state that comes and goes between two polls is not seen.
    if (states.empty() || states.back() != now) states.push_back(now);
    std::this_thread::sleep_for(kRendererPoll);
  }
  return states;
}

std::optional<int> RendererProbe::volume() {
  std::optional<std::string> answer;
  inApp([&] {
    answer = soapAction(host_, port_, renderingPath_, kRenderingControl, "GetVolume",
                        {{"InstanceID", "0"}, {"Channel", "Master"}}, kAnswerLimit);
  });
  const auto text = answer ? elementText(*answer, "CurrentVolume") : std::nullopt;
  // Checking for digits first keeps std::stoi from throwing on empty or non-numeric text.
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(*text);
}

bool RendererProbe::controlFromPeer(int peer, const std::string& name,
                                    std::vector<std::pair<std::string, std::string>> arguments, bool rendering) {
  // InstanceID goes in front here, so callers pass only the action's other arguments.
  arguments.insert(arguments.begin(), {"InstanceID", "0"});
  std::optional<std::string> answer;
  NamespaceThread thread(network_.peerNamespace(peer), [&] {
    answer = soapAction(host_, port_, rendering ? renderingPath_ : controlPath_,
                        rendering ? kRenderingControl : kAVTransport, name, arguments, kAnswerLimit);
  });
  thread.join();
  EXPECT_EQ(thread.error(), "");
  // rfind from position 0 is a prefix test: only a 200 status line counts as success.
  return answer && answer->rfind("HTTP/1.1 200", 0) == 0;
}

std::optional<std::string> RendererProbe::action(const std::string& name) {
  // This runs on the calling thread, so it must be called inside inApp to reach the renderer from
  // the app's namespace.
  return soapAction(host_, port_, controlPath_, kAVTransport, name, {{"InstanceID", "0"}}, kAnswerLimit);
}

void RendererProbe::inApp(const std::function<void()>& body) {
  NamespaceThread thread(network_.appNamespace(), body);
  // Joining before returning lets bodies capture the caller's locals by reference and lets the
  // caller read the results without a lock.
  thread.join();
  EXPECT_EQ(thread.error(), "");
}

}  // namespace peertest
