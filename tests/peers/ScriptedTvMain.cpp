// A UPnP MediaRenderer of our own for the clicked tests: a ScriptedTv (a TV's AVTransport that
// plays by the real clock, with the manners of real TVs around a start) behind SSDP and HTTP, as a
// TV on the test network would be. It fetches nothing: its position is where playing by its clock
// has taken it. Run inside a peer namespace:
//
//   scripted_tv_peer --address 198.18.0.2 --port 49160 --uuid <uuid> --name "Test TV"
//       --report <file> [--buffer-after-play 1.5] [--buffer-after-seek 1] [--seek-lag 1.2]
//       [--loads-for 0.3] [--refuses-while-busy] [--loses-seeks-while-busy] [--rel-time-only]
//       [--tolerance 2] [--lifetime 900]
//
// It prints "ready" once it listens and has said alive, one line per action it was asked (the two
// polled questions left out), and keeps `--report` up to date: what the test judges (Seeks, time
// paused, when it first played at the place its first Seek named, seconds played short of it).
// Everything is bounded: one connection at a time, each read within 2 s and 64 KiB, and the program
// ends by itself after --lifetime seconds. SIGTERM sends byebye and ends it.

#include "tests/streaming/ScriptedTv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::ScriptedTv;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequest = 64 * 1024;
constexpr int kReadMillis = 2000;
constexpr int kMaxAge = 100;
constexpr double kAliveEvery = 30;
constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr int kSsdpPort = 1900;

volatile std::sig_atomic_t terminating = 0;

struct Options {
  std::string address;
  int port = 49160;
  std::string uuid;
  std::string name = "Test TV";
  std::string report;
  double tolerance = 2;
  double lifetime = 900;
  ScriptedTv::Manners manners;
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

std::string soapAnswer(const std::string& service, const std::string& action, const ScriptedTv::Reply& reply) {
  if (reply.fault) {
    return httpResponse(500, envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                      "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                                      std::to_string(reply.fault) +
                                      "</errorCode><errorDescription>Not now</errorDescription></UPnPError>"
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

class Tv {
 public:
  explicit Tv(Options options) : options_(std::move(options)), tv_(options_.manners) {}

  std::string handle(const std::string& request) {
    const auto lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const auto headerEnd = request.find("\r\n\r\n");
    const std::string head = request.substr(0, headerEnd);
    const std::string body = headerEnd == std::string::npos ? "" : request.substr(headerEnd + 4);
    if (line.rfind("GET /description.xml", 0) == 0) return httpResponse(200, description(options_));
    if (line.rfind("GET /scpd/", 0) == 0) {
      return httpResponse(200,
                          "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                          "<specVersion><major>1</major><minor>0</minor></specVersion></scpd>");
    }
    if (line.rfind("SUBSCRIBE ", 0) == 0 || line.rfind("UNSUBSCRIBE ", 0) == 0) return httpResponse(200, "");
    static const std::regex control("^POST /ctl/([A-Za-z]+) HTTP");
    std::smatch match;
    if (!std::regex_search(line, match, control)) return httpResponse(404, "", "text/plain");
    const std::string service = match[1].str();
    static const std::regex soapAction("\r\nsoapaction:\\s*\"?[^#\"]*#([A-Za-z]+)\"?", std::regex::icase);
    std::smatch named;
    if (!std::regex_search(head, named, soapAction)) return httpResponse(404, "", "text/plain");
    const std::string action = named[1].str();
    std::map<std::string, std::string> arguments;
    static const std::regex argument("<([A-Za-z]+)>([^<]*)</\\1>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), argument); it != std::sregex_iterator(); ++it) {
      arguments[(*it)[1].str()] = unescaped((*it)[2].str());
    }
    ScriptedTv::Reply reply;
    if (service == "AVTransport") {
      const double at = now();
      reply = tv_.answer(action, arguments, at);
      if (action != "GetTransportInfo" && action != "GetPositionInfo" && action != "GetMediaInfo") {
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

  // What the test judges, against the place the first Seek named.
  void report() {
    if (options_.report.empty()) return;
    const double at = now();
    std::optional<double> target;
    size_t seeks = 0;
    for (const auto& request : tv_.requests()) {
      if (request.action != "Seek") continue;
      ++seeks;
      if (!target) target = ScriptedTv::clockSeconds(request.detail.substr(request.detail.find(' ') + 1));
    }
    std::ofstream out(options_.report + ".new", std::ios::trunc);
    out << "seeks " << seeks << "\n";
    out << "paused " << tv_.pausedFor(at) << "\n";
    out << "pauses " << tv_.count("Pause") << "\n";
    if (target) {
      out << "target " << *target << "\n";
      if (auto there = tv_.toThePlace(*target, options_.tolerance, at)) out << "to_the_place " << *there << "\n";
      out << "played_short " << tv_.playedShort(*target, options_.tolerance, at) << "\n";
    }
    out << "state " << tv_.state(at) << " " << tv_.position(at) << "\n";
    out.close();
    std::rename((options_.report + ".new").c_str(), options_.report.c_str());
  }

 private:
  Options options_;
  ScriptedTv tv_;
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
    } else {
      std::fprintf(stderr, "unknown argument %s\n", flag.c_str());
      return std::nullopt;
    }
  }
  if (options.address.empty() || options.uuid.empty() || options.port <= 0) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: scripted_tv_peer --address A --port P --uuid U [--name N] [--report F] ...\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { terminating = 1; });
  std::signal(SIGPIPE, SIG_IGN);

  in_addr address{};
  if (::inet_pton(AF_INET, options->address.c_str(), &address) != 1) return 2;
  const int http = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(http, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<uint16_t>(options->port));
  bound.sin_addr = address;
  if (::bind(http, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(http, 16) != 0) {
    std::perror("http");
    return 1;
  }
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
  while (!terminating && now() < options->lifetime) {
    pollfd waiting[2] = {{http, POLLIN, 0}, {ssdp, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, 1000);
    if (ready > 0 && (waiting[1].revents & POLLIN)) answerSearch(ssdp, *options);
    if (ready > 0 && (waiting[0].revents & POLLIN)) {
      const int client = ::accept4(http, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        if (auto request = readRequest(client)) sendAll(client, tv.handle(*request));
        ::close(client);
      }
    }
    if (now() - aliveAt >= kAliveEvery) {
      notify(ssdp, *options, true);
      aliveAt = now();
    }
    tv.report();
  }
  notify(ssdp, *options, false);
  ::close(ssdp);
  ::close(http);
  return 0;
}
