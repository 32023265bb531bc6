// A UPnP MediaRenderer of our own for the clicked tests: a ScriptedTv (a TV's AVTransport that
// plays by the real clock, with the manners of real TVs around a start) behind SSDP and HTTP, as a
// TV on the test network would be. Its position is where playing by its clock has taken it; it
// stops by itself at the end of an item whose metadata names a duration. Run inside a peer
// namespace:
//
//   scripted_tv_peer --address 198.18.0.2 --port 49160 --uuid <uuid> --name "Test TV"
//       --report <file> [--buffer-after-play 1.5] [--buffer-after-seek 1] [--seek-lag 1.2]
//       [--loads-for 0.3] [--refuses-while-busy] [--loses-seeks-while-busy] [--rel-time-only]
//       [--tolerance 2] [--lifetime 900]
//
// Real TVs' manners beyond those of a start, each bounded:
//   --abs-time-zero        AbsTime reads 0:00:00 while RelTime moves
//   --no-time              RelTime and AbsTime both read 0:00:00
//   --no-pause             Pause answered 602, and its service description lists no Pause
//   --refuse-type MIME     SetAVTransportURI of an item whose type begins so answered 714 ("audio/"
//                          refuses every sound, LPCM included)
//   --ignore-seeks         Seek answered 200 and never taken
//   --drop-every N         every Nth SOAP request (of --drop-only ACTION alone, when given) is
//                          read and never answered: the TV does not apply it, and the connection
//                          is closed after 30 s
//   --drop-first N         the first N SOAP requests (of --drop-only ACTION alone, when given)
//                          are lost as --drop-every loses them
//   --drop-closes          a lost request's connection is closed at once, unanswered (a TV that
//                          resets it) rather than after 30 s
//   --answer-delay S       every SOAP answer goes S seconds after its request came
//   --rel-time-behind S    the place reported (RelTime and AbsTime) S seconds behind the play
//   --restart-port P       on SIGUSR1, or at --restart-at T seconds: the TV is switched off
//                          without a goodbye and comes back --restart-gap G seconds (2) later on
//                          port P under the same UUID, holding nothing, and says alive there
//   --empty-after-stop     after a Stop: NO_MEDIA_PRESENT and no current URI until the next item
//   --locked-until-stop    SetAVTransportURI answered 705 once an item was set, until a Stop
//   --head-before-get      fetches the item it is given: HEAD, then a GET of its first bytes
//   --alive-every S        says alive every S seconds (30)
//
// It prints "ready" once it listens and has said alive, one line per action it was asked (the
// polled questions left out) and per other request (a description read), and keeps `--report` up to date: what the test
// judges (Seeks, time paused, when it first played at the place its first Seek named, seconds played short of it, how
// often each action came, where it stands). Everything is bounded: each read within 2 s and
// 64 KiB, fetches within 2 s and 256 KiB, and the program ends by itself after --lifetime
// seconds. SIGTERM sends byebye and ends it.

#include "tests/streaming/ScriptedTv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::ScriptedTv;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequest = 64 * 1024;
constexpr int kReadMillis = 2000;
constexpr int kMaxAge = 100;
constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr int kSsdpPort = 1900;

// How long a request the TV never answers keeps its connection.
constexpr double kUnansweredFor = 30;
constexpr size_t kMaxFetched = 256 * 1024;
constexpr int kFetchMillis = 2000;
// UPnP AVTransport faults.
constexpr int kActionNotImplemented = 602;
constexpr int kTransportLocked = 705;
constexpr int kIllegalMimeType = 714;

volatile std::sig_atomic_t terminating = 0;
volatile std::sig_atomic_t restartAsked = 0;

struct Options {
  std::string address;
  int port = 49160;
  std::string uuid;
  std::string name = "Test TV";
  std::string report;
  double tolerance = 2;
  double lifetime = 900;
  ScriptedTv::Manners manners;
  // Real TVs' manners beyond a start's (see the top of the file).
  bool absTimeZero = false;
  bool noTime = false;
  bool noPause = false;
  std::string refusedType;
  int dropEvery = 0;
  int dropFirst = 0;
  bool dropCloses = false;
  std::string dropOnly;
  double answerDelay = 0;
  double relTimeBehind = 0;
  int restartPort = 0;
  double restartAt = -1;
  double restartGap = 2;
  double aliveEvery = 30;
  bool emptyAfterStop = false;
  bool lockedUntilStop = false;
  bool headBeforeGet = false;
};

const Clock::time_point kBegan = Clock::now();
double now() {
  return std::chrono::duration<double>(Clock::now() - kBegan).count();
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(std::string text) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

const char* const kServices[] = {"AVTransport", "RenderingControl", "ConnectionManager"};

// The service description of `service`: the actions it takes, Pause left out of a TV that has none.
std::string serviceDescription(const std::string& service, const Options& options) {
  std::vector<std::string> actions;
  if (service == "AVTransport") {
    actions = {"SetAVTransportURI", "GetMediaInfo", "GetTransportInfo", "GetPositionInfo", "Stop", "Play", "Seek"};
    if (!options.noPause) actions.push_back("Pause");
  } else if (service == "RenderingControl") {
    actions = {"GetVolume", "SetVolume", "GetMute", "SetMute"};
  } else if (service == "ConnectionManager") {
    actions = {"GetProtocolInfo", "GetCurrentConnectionIDs", "GetCurrentConnectionInfo"};
  }
  std::string list;
  for (const auto& action : actions) list += "<action><name>" + action + "</name></action>";
  return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>" +
         list + "</actionList></scpd>";
}

std::string description(const Options& options) {
  std::string services;
  for (const char* service : kServices) {
    services += std::string("<service><serviceType>urn:schemas-upnp-org:service:") + service +
                ":1</serviceType><serviceId>urn:upnp-org:serviceId:" + service + "</serviceId><SCPDURL>/scpd/" +
                service + ".xml</SCPDURL><controlURL>/ctl/" + service + "</controlURL><eventSubURL>/evt/" + service +
                "</eventSubURL></service>";
  }
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
         "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
         "<friendlyName>" +
         escaped(options.name) +
         "</friendlyName><manufacturer>Test</manufacturer><modelName>Scripted TV</modelName><modelNumber>1"
         "</modelNumber><UDN>uuid:" +
         options.uuid + "</UDN><serviceList>" + services + "</serviceList></device></root>";
}

std::string envelope(const std::string& content) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         content + "</s:Body></s:Envelope>";
}

std::string httpResponse(int status, const std::string& body, const char* type = "text/xml; charset=\"utf-8\"") {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\nServer: Linux UPnP/1.0 " +
         "ScriptedTv/1\r\n\r\n" + body;
}

// The description UPnP gives each fault code the TV answers with.
const char* faultDescription(int code) {
  switch (code) {
    case 602:
      return "Optional Action Not Implemented";
    case 701:
      return "Transition not available";
    case 705:
      return "Transport is locked";
    case 710:
      return "Seek mode not supported";
    case 711:
      return "Illegal seek target";
    case 714:
      return "Illegal MIME-type";
    default:
      return "Action failed";
  }
}

std::string soapAnswer(const std::string& service, const std::string& action, const ScriptedTv::Reply& reply) {
  if (reply.fault) {
    return httpResponse(500, envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                      "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                                      std::to_string(reply.fault) +
                                      "</errorCode><errorDescription>" + faultDescription(reply.fault) +
                                      "</errorDescription></UPnPError>"
                                      "</detail></s:Fault>"));
  }
  std::string fields;
  for (const auto& [name, value] : reply.values) fields += "<" + name + ">" + escaped(value) + "</" + name + ">";
  return httpResponse(200, envelope("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service +
                                    ":1\">" + fields + "</u:" + action + "Response>"));
}

// One request from a connected client, read within the bounds; nothing when it did not come whole.
std::optional<std::string> readRequest(int fd) {
  std::string data;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadMillis);
  while (data.size() < kMaxRequest) {
    const auto headerEnd = data.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      static const std::regex length("\r\ncontent-length:\\s*([0-9]{1,6})", std::regex::icase);
      std::smatch match;
      const std::string head = data.substr(0, headerEnd);
      const size_t body = std::regex_search(head, match, length) ? std::stoul(match[1].str()) : 0;
      if (data.size() >= headerEnd + 4 + body) return data;
    }
    const int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, left) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
  return std::nullopt;
}

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// A URL's parts, for the TV's own fetches.
struct Target {
  std::string host;
  int port = 80;
  std::string path;
};

std::optional<Target> targetOf(const std::string& url) {
  static const std::regex parts("^http://([0-9.]+)(:([0-9]{1,5}))?(/[^\\s]*)?$");
  std::smatch match;
  if (!std::regex_match(url, match, parts)) return std::nullopt;
  return Target{match[1].str(), match[3].matched ? std::stoi(match[3].str()) : 80,
                match[4].matched ? match[4].str() : "/"};
}

// One request to the item's server within the fetch bounds: its status (0: none) and body size.
std::pair<int, size_t> fetch(const Target& target, const std::string& method, const std::string& extra) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {0, 0};
  timeval limit{kFetchMillis / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(target.port));
  ::inet_pton(AF_INET, target.host.c_str(), &to.sin_addr);
  std::string data;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sendAll(fd, method + " " + target.path + " HTTP/1.1\r\nHost: " + target.host + ":" + std::to_string(target.port) +
                    "\r\nUser-Agent: ScriptedTv/1\r\n" + extra + "Connection: close\r\n\r\n");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFetchMillis);
    char buffer[8192];
    while (data.size() < kMaxFetched && Clock::now() < deadline) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  static const std::regex status("^HTTP/1\\.[01] ([0-9]{3})");
  std::smatch match;
  if (!std::regex_search(data, match, status)) return {0, 0};
  const auto headerEnd = data.find("\r\n\r\n");
  return {std::stoi(match[1].str()), headerEnd == std::string::npos ? 0 : data.size() - headerEnd - 4};
}

// The item's length as its metadata names it (a res duration), when it does.
std::optional<double> itemLength(const std::string& metadata) {
  static const std::regex duration("duration=\"([0-9]+:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?)\"");
  std::smatch match;
  if (!std::regex_search(metadata, match, duration)) return std::nullopt;
  auto seconds = ScriptedTv::clockSeconds(match[1].str());
  if (seconds && *seconds <= 0) return std::nullopt;
  return seconds;
}

class Tv {
 public:
  explicit Tv(Options options) : options_(std::move(options)), tv_(std::make_unique<ScriptedTv>(options_.manners)) {}

  // The TV switched off and on: it holds nothing and remembers nothing of before.
  // Every request read, lost ones too: what a host that is asked nothing must never see.
  void received(const std::string& request) {
    ++received_;
    if (request.rfind("POST ", 0) != 0) {
      std::printf("%.3f %s\n", now(), request.substr(0, std::min(request.find("\r\n"), size_t{200})).c_str());
      std::fflush(stdout);
    }
  }

  void restart() {
    tv_ = std::make_unique<ScriptedTv>(options_.manners);
    uri_.clear();
    length_.reset();
    empty_ = false;
    locked_ = false;
    ++restarts_;
  }

  // Whether the request, read whole, is one the TV loses: it is never answered.
  bool loses(const std::string& request) {
    if ((options_.dropEvery <= 0 && options_.dropFirst <= 0) || request.rfind("POST ", 0) != 0) return false;
    const std::string action = soapActionOf(request);
    if (!options_.dropOnly.empty() && action != options_.dropOnly) return false;
    ++countedForDrops_;
    const bool first = countedForDrops_ <= options_.dropFirst;
    if (!first && (options_.dropEvery <= 0 || countedForDrops_ % options_.dropEvery != 0)) return false;
    std::printf("%.3f %s lost\n", now(), action.c_str());
    std::fflush(stdout);
    return true;
  }

  std::string handle(const std::string& request) {
    const auto lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const auto headerEnd = request.find("\r\n\r\n");
    const std::string body = headerEnd == std::string::npos ? "" : request.substr(headerEnd + 4);
    if (line.rfind("GET /description.xml", 0) == 0) return httpResponse(200, description(options_));
    static const std::regex scpd("^GET /scpd/([A-Za-z]+)\\.xml ");
    std::smatch described;
    if (std::regex_search(line, described, scpd)) {
      return httpResponse(200, serviceDescription(described[1].str(), options_));
    }
    if (line.rfind("SUBSCRIBE ", 0) == 0 || line.rfind("UNSUBSCRIBE ", 0) == 0) return httpResponse(200, "");
    static const std::regex control("^POST /ctl/([A-Za-z]+) HTTP");
    std::smatch match;
    if (!std::regex_search(line, match, control)) return httpResponse(404, "", "text/plain");
    const std::string service = match[1].str();
    const std::string action = soapActionOf(request);
    if (action.empty()) return httpResponse(404, "", "text/plain");
    std::map<std::string, std::string> arguments;
    static const std::regex argument("<([A-Za-z]+)>([^<]*)</\\1>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), argument); it != std::sregex_iterator(); ++it) {
      arguments[(*it)[1].str()] = unescaped((*it)[2].str());
    }
    ScriptedTv::Reply reply;
    if (service == "AVTransport") {
      const double at = now();
      endAtItemsEnd(at);
      reply = answerTransport(action, arguments, at);
      if (action != "GetTransportInfo" && action != "GetPositionInfo" && action != "GetMediaInfo") {
        ++asked_[action];
        lastAskedAt_[action] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::string detail = action == "Seek" ? " " + arguments["Unit"] + " " + arguments["Target"] : "";
        std::printf("%.3f %s%s -> %d\n", at, action.c_str(), detail.c_str(), reply.fault ? reply.fault : 200);
        std::fflush(stdout);
      }
    } else if (service == "RenderingControl") {
      if (action == "GetVolume") reply.values = {{"CurrentVolume", "30"}};
      if (action == "GetMute") reply.values = {{"CurrentMute", "0"}};
    } else if (service == "ConnectionManager") {
      if (action == "GetProtocolInfo") {
        reply.values = {{"Source", ""},
                        {"Sink",
                         "http-get:*:audio/mpeg:*,http-get:*:audio/mp4:*,http-get:*:audio/x-flac:*,"
                         "http-get:*:audio/flac:*,http-get:*:audio/wav:*,http-get:*:video/mp4:*,"
                         "http-get:*:image/jpeg:*"}};
      }
    } else {
      return httpResponse(404, "", "text/plain");
    }
    report();
    return soapAnswer(service, action, reply);
  }

  // A TV plays an item to its end and stops there, still holding it.
  void endAtItemsEnd(double at) {
    if (!length_ || tv_->state(at) != "PLAYING" || tv_->position(at) < *length_) return;
    tv_->answer("Stop", {}, at, "the item's end");
    std::printf("%.3f the item ended\n", at);
    std::fflush(stdout);
  }

  // What the test judges, against the place the first Seek named.
  void report() {
    if (options_.report.empty()) return;
    const double at = now();
    endAtItemsEnd(at);
    std::optional<double> target;
    size_t seeks = 0;
    for (const auto& request : tv_->requests()) {
      if (request.action != "Seek") continue;
      ++seeks;
      if (!target) target = ScriptedTv::clockSeconds(request.detail.substr(request.detail.find(' ') + 1));
    }
    std::ofstream out(options_.report + ".new", std::ios::trunc);
    out << "seeks " << seeks << "\n";
    out << "paused " << tv_->pausedFor(at) << "\n";
    out << "pauses " << tv_->count("Pause") << "\n";
    if (target) {
      out << "target " << *target << "\n";
      if (auto there = tv_->toThePlace(*target, options_.tolerance, at)) out << "to_the_place " << *there << "\n";
      out << "played_short " << tv_->playedShort(*target, options_.tolerance, at) << "\n";
    }
    out << "state " << tv_->state(at) << " " << tv_->position(at) << "\n";
    out << "position " << tv_->position(at) << "\n";
    // Every action the controller sent, answered or refused, over the TV's lives.
    for (const auto& [action, count] : asked_) out << "asked_" << action << " " << count << "\n";
    // When each came last, by the wall clock (seconds since 1970), to set beside the program's log.
    for (const auto& [action, at] : lastAskedAt_) out << "last_" << action << "_at " << std::fixed << at << "\n";
    out << std::defaultfloat;
    out << "restarts " << restarts_ << "\n";
    out << "requests " << received_ << "\n";
    out.close();
    std::rename((options_.report + ".new").c_str(), options_.report.c_str());
  }

 private:
  static std::string soapActionOf(const std::string& request) {
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    static const std::regex soapAction("\r\nsoapaction:\\s*\"?[^#\"]*#([A-Za-z]+)\"?", std::regex::icase);
    std::smatch named;
    return std::regex_search(head, named, soapAction) ? named[1].str() : "";
  }

  ScriptedTv::Reply answerTransport(const std::string& action, std::map<std::string, std::string>& arguments,
                                    double at) {
    if (action == "Pause" && options_.noPause) return {kActionNotImplemented, {}};
    if (action == "SetAVTransportURI") {
      const std::string& metadata = arguments["CurrentURIMetaData"];
      if (!options_.refusedType.empty() && metadata.find(":" + options_.refusedType) != std::string::npos) {
        return {kIllegalMimeType, {}};
      }
      if (options_.lockedUntilStop && locked_) return {kTransportLocked, {}};
    }
    auto reply = tv_->answer(action, arguments, at);
    if (reply.fault) return reply;
    if (action == "SetAVTransportURI") {
      uri_ = arguments["CurrentURI"];
      length_ = itemLength(arguments["CurrentURIMetaData"]);
      empty_ = false;
      locked_ = true;
      if (options_.headBeforeGet) fetchItem(uri_);
    } else if (action == "Stop") {
      locked_ = false;
      empty_ = options_.emptyAfterStop;
    } else if (action == "GetTransportInfo" && empty_) {
      reply.values["CurrentTransportState"] = "NO_MEDIA_PRESENT";
    } else if (action == "GetMediaInfo" && empty_) {
      reply.values["NrTracks"] = "0";
      reply.values["CurrentURI"] = "";
      reply.values["CurrentURIMetaData"] = "";
    } else if (action == "GetPositionInfo") {
      if (empty_) reply.values["TrackURI"] = "";
      if (length_) reply.values["TrackDuration"] = ScriptedTv::clockText(*length_);
      const std::string place = ScriptedTv::clockText(std::max(0.0, tv_->position(at) - options_.relTimeBehind));
      reply.values["RelTime"] = options_.noTime ? "0:00:00" : place;
      reply.values["AbsTime"] = options_.noTime || options_.absTimeZero ? "0:00:00" : place;
    }
    return reply;
  }

  // HEAD, then a GET of the first bytes, as TVs that look before they play; off the answering
  // thread, each within the fetch bounds.
  static void fetchItem(const std::string& uri) {
    auto target = targetOf(uri);
    if (!target) return;
    std::thread([target = *target] {
      const auto head = fetch(target, "HEAD", "");
      std::printf("%.3f HEAD %d %zu\n", now(), head.first, head.second);
      const auto get = fetch(target, "GET", "Range: bytes=0-65535\r\n");
      std::printf("%.3f GET %d %zu\n", now(), get.first, get.second);
      std::fflush(stdout);
    }).detach();
  }

  Options options_;
  std::unique_ptr<ScriptedTv> tv_;
  std::string uri_;
  std::optional<double> length_;
  // NO_MEDIA_PRESENT after a Stop (--empty-after-stop).
  bool empty_ = false;
  // An item was set and no Stop came since (--locked-until-stop).
  bool locked_ = false;
  int countedForDrops_ = 0;
  int restarts_ = 0;
  int received_ = 0;
  std::map<std::string, int> asked_;
  std::map<std::string, double> lastAskedAt_;
};

std::vector<std::string> notifyTypes(const Options& options) {
  std::vector<std::string> types{"upnp:rootdevice", "uuid:" + options.uuid,
                                 "urn:schemas-upnp-org:device:MediaRenderer:1"};
  for (const char* service : kServices) types.push_back(std::string("urn:schemas-upnp-org:service:") + service + ":1");
  return types;
}

std::string usn(const Options& options, const std::string& type) {
  return type == "uuid:" + options.uuid ? type : "uuid:" + options.uuid + "::" + type;
}

std::string location(const Options& options) {
  return "http://" + options.address + ":" + std::to_string(options.port) + "/description.xml";
}

void notify(int fd, const Options& options, bool alive) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kSsdpPort);
  ::inet_pton(AF_INET, kSsdpGroup, &group.sin_addr);
  for (const auto& type : notifyTypes(options)) {
    std::string message = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + type +
                          "\r\nNTS: ssdp:" + (alive ? "alive" : "byebye") + "\r\nUSN: " + usn(options, type) + "\r\n";
    if (alive) {
      message += "CACHE-CONTROL: max-age=" + std::to_string(kMaxAge) + "\r\nLOCATION: " + location(options) +
                 "\r\nSERVER: Linux UPnP/1.0 ScriptedTv/1\r\n";
    }
    message += "\r\n";
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  }
}

void answerSearch(int fd, const Options& options) {
  char buffer[2048];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t got =
      ::recvfrom(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
  if (got <= 0) return;
  const std::string message(buffer, static_cast<size_t>(got));
  if (message.rfind("M-SEARCH", 0) != 0) return;
  static const std::regex target("\r\nst:\\s*([^\r]+)", std::regex::icase);
  std::smatch match;
  if (!std::regex_search(message, match, target)) return;
  const std::string wanted = match[1].str();
  for (const auto& type : notifyTypes(options)) {
    if (wanted != "ssdp:all" && wanted != type) continue;
    const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + std::to_string(kMaxAge) +
                               "\r\nEXT:\r\nLOCATION: " + location(options) +
                               "\r\nSERVER: Linux UPnP/1.0 ScriptedTv/1\r\nST: " + type +
                               "\r\nUSN: " + usn(options, type) + "\r\n\r\n";
    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (flag == "--address") {
      options.address = value();
    } else if (flag == "--port") {
      options.port = std::atoi(value().c_str());
    } else if (flag == "--uuid") {
      options.uuid = value();
    } else if (flag == "--name") {
      options.name = value();
    } else if (flag == "--report") {
      options.report = value();
    } else if (flag == "--tolerance") {
      options.tolerance = std::atof(value().c_str());
    } else if (flag == "--lifetime") {
      options.lifetime = std::atof(value().c_str());
    } else if (flag == "--buffer-after-play") {
      options.manners.bufferAfterPlay = std::atof(value().c_str());
    } else if (flag == "--buffer-after-seek") {
      options.manners.bufferAfterSeek = std::atof(value().c_str());
    } else if (flag == "--seek-lag") {
      options.manners.seekLag = std::atof(value().c_str());
    } else if (flag == "--loads-for") {
      options.manners.loadsFor = std::atof(value().c_str());
    } else if (flag == "--refuses-while-busy") {
      options.manners.refusesWhileBusy = true;
    } else if (flag == "--loses-seeks-while-busy") {
      options.manners.losesSeeksWhileBusy = true;
    } else if (flag == "--rel-time-only") {
      options.manners.takesAbsTime = false;
    } else if (flag == "--abs-time-zero") {
      options.absTimeZero = true;
    } else if (flag == "--no-time") {
      options.noTime = true;
    } else if (flag == "--no-pause") {
      options.noPause = true;
    } else if (flag == "--refuse-type") {
      options.refusedType = value();
    } else if (flag == "--ignore-seeks") {
      options.manners.ignoresSeeks = true;
    } else if (flag == "--drop-every") {
      options.dropEvery = std::atoi(value().c_str());
    } else if (flag == "--drop-first") {
      options.dropFirst = std::atoi(value().c_str());
    } else if (flag == "--drop-closes") {
      options.dropCloses = true;
    } else if (flag == "--drop-only") {
      options.dropOnly = value();
    } else if (flag == "--answer-delay") {
      options.answerDelay = std::clamp(std::atof(value().c_str()), 0.0, 10.0);
    } else if (flag == "--rel-time-behind") {
      options.relTimeBehind = std::atof(value().c_str());
    } else if (flag == "--restart-port") {
      options.restartPort = std::atoi(value().c_str());
    } else if (flag == "--restart-at") {
      options.restartAt = std::atof(value().c_str());
    } else if (flag == "--restart-gap") {
      options.restartGap = std::clamp(std::atof(value().c_str()), 0.0, 60.0);
    } else if (flag == "--alive-every") {
      options.aliveEvery = std::clamp(std::atof(value().c_str()), 0.5, 600.0);
    } else if (flag == "--empty-after-stop") {
      options.emptyAfterStop = true;
    } else if (flag == "--locked-until-stop") {
      options.lockedUntilStop = true;
    } else if (flag == "--head-before-get") {
      options.headBeforeGet = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", flag.c_str());
      return std::nullopt;
    }
  }
  if (options.address.empty() || options.uuid.empty() || options.port <= 0) return std::nullopt;
  return options;
}

}  // namespace

// The HTTP listener on the options' address and port; -1 when it cannot listen.
int listenOn(const Options& options) {
  in_addr address{};
  if (::inet_pton(AF_INET, options.address.c_str(), &address) != 1) return -1;
  const int http = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(http, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<uint16_t>(options.port));
  bound.sin_addr = address;
  if (::bind(http, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(http, 16) != 0) {
    std::perror("http");
    ::close(http);
    return -1;
  }
  return http;
}

// An answer on its way: sent (or, empty, never sent) on `fd` at `due`, then the connection closes.
struct Pending {
  int fd;
  double due;
  std::string answer;
};

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: scripted_tv_peer --address A --port P --uuid U [--name N] [--report F] ...\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { terminating = 1; });
  std::signal(SIGPIPE, SIG_IGN);

  std::signal(SIGUSR1, [](int) { restartAsked = 1; });
  in_addr address{};
  if (::inet_pton(AF_INET, options->address.c_str(), &address) != 1) return 2;
  int http = listenOn(*options);
  if (http < 0) return 1;
  int on = 1;
  const int ssdp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::setsockopt(ssdp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kSsdpPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq membership{};
  ::inet_pton(AF_INET, kSsdpGroup, &membership.imr_multiaddr);
  membership.imr_interface = address;
  if (::bind(ssdp, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::setsockopt(ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
      ::setsockopt(ssdp, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) != 0) {
    std::perror("ssdp");
    return 1;
  }
  int ttl = 2;
  ::setsockopt(ssdp, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

  Tv tv(*options);
  tv.report();
  notify(ssdp, *options, true);
  double aliveAt = now();
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<Pending> pending;
  // Answers still on their way go unsent: the TV is off or leaving.
  const auto dropPending = [&] {
    for (const auto& each : pending) ::close(each.fd);
    pending.clear();
  };
  // While switched off (between a restart's going and its return): when it comes back.
  std::optional<double> offUntil;
  bool restarted = false;
  while (!terminating && now() < options->lifetime) {
    const bool restartNow =
        !restarted && options->restartPort > 0 &&
        (restartAsked || (options->restartAt >= 0 && now() >= options->restartAt));
    if (restartNow) {
      // Switched off at the plug: no goodbye, every connection dropped.
      restarted = true;
      dropPending();
      ::close(http);
      http = -1;
      offUntil = now() + options->restartGap;
      std::printf("%.3f switched off\n", now());
      std::fflush(stdout);
    }
    if (offUntil && now() >= *offUntil) {
      offUntil.reset();
      options->port = options->restartPort;
      http = listenOn(*options);
      if (http < 0) return 1;
      tv.restart();
      notify(ssdp, *options, true);
      aliveAt = now();
      std::printf("%.3f back on port %d\n", now(), options->port);
      std::fflush(stdout);
    }
    int waitMillis = 250;
    for (const auto& each : pending) {
      waitMillis = std::min(waitMillis, std::max(0, static_cast<int>((each.due - now()) * 1000)));
    }
    pollfd waiting[2] = {{ssdp, POLLIN, 0}, {http, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, waitMillis);
    if (ready > 0 && (waiting[0].revents & POLLIN)) {
      if (offUntil) {
        char ignored[2048];
        (void)::recv(ssdp, ignored, sizeof ignored, MSG_DONTWAIT);
      } else {
        answerSearch(ssdp, *options);
      }
    }
    if (ready > 0 && http >= 0 && (waiting[1].revents & POLLIN)) {
      const int client = ::accept4(http, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // The answer is made as the request comes (the TV's state then) and goes when it is due.
        const double came = now();
        if (auto request = readRequest(client)) {
          tv.received(*request);
          if (tv.loses(*request)) {
            pending.push_back({client, options->dropCloses ? came : came + kUnansweredFor, ""});
          } else {
            std::string answer = tv.handle(*request);
            const bool soap = request->rfind("POST ", 0) == 0;
            pending.push_back({client, came + (soap ? options->answerDelay : 0), std::move(answer)});
          }
        } else {
          ::close(client);
        }
      }
    }
    std::erase_if(pending, [&](const Pending& each) {
      if (each.due > now()) return false;
      if (!each.answer.empty()) sendAll(each.fd, each.answer);
      ::close(each.fd);
      return true;
    });
    if (!offUntil && now() - aliveAt >= options->aliveEvery) {
      notify(ssdp, *options, true);
      aliveAt = now();
    }
    tv.report();
  }
  dropPending();
  if (!offUntil) notify(ssdp, *options, false);
  ::close(ssdp);
  if (http >= 0) ::close(http);
  return 0;
}
