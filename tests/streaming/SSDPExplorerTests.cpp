/*
 * Exercises an SSDP explorer from raw datagram bytes to the header map its delegate receives,
 * along with its choice of local address and its check for a changed network. Most tests call
 * handleDatagram directly, run the main queue until idle and then read what the recording delegate
 * collected; one sends through real sockets on loopback. Interface lists and routes come from
 * providers installed on process-wide hooks, and log windows pass by advancing the main queue's
 * clock instead of waiting. Interfaces have to be set before an explorer is made, because it takes
 * its reference address at that moment.
 */
#include "app/streaming/SSDPExplorer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/UdpSocket.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Keeps each delivery for later checks. Both vectors grow by one per call, but tests clear only
// messages, so the newest explorer is read with back(). The explorer is stored as a plain address
// to compare, which does not keep it alive. Every delivery also checks that it runs on the main
// queue.
class RecordingDelegate : public SSDPExplorerDelegate {
 public:
  void ssdpExplorer(SSDPExplorer& explorer, const SSDPHeaders& headers) override {
    EXPECT_TRUE(dispatch::main().isCurrent());
    explorers.push_back(&explorer);
    messages.push_back(headers);
  }
  std::vector<SSDPExplorer*> explorers;
  std::vector<SSDPHeaders> messages;
};

// The defaults describe a usable interface: IPv4, up, running, not loopback, with a /24 netmask. A
// test therefore spells out only the property that should make an entry unusable.
net::InterfaceAddress iface(std::string name, std::string address, std::string netmask = "255.255.255.0",
                            int family = AF_INET, bool up = true, bool running = true, bool loopback = false) {
  // The flag word is built from the same arguments as the separate fields, so the two views of one
  // interface cannot disagree. The braces turn each flag into unsigned, giving both arms of the
  // conditional the same type.
  unsigned flags =
      (up ? unsigned{IFF_UP} : 0u) | (running ? unsigned{IFF_RUNNING} : 0u) | (loopback ? unsigned{IFF_LOOPBACK} : 0u);
  return {std::move(name), std::move(address), family, loopback, up, flags, std::move(netmask), running};
}

class SSDPExplorerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log file under this test's root
    net::NetworkInterfaces::setPreferredInterfaceName("en0");
    setInterfaces({iface("en0", "192.168.1.20")});
  }
  void TearDown() override {
    advancedLogger.shutdown();
    // The hooks are static and outlive a test. They have to be cleared here because a provider may
    // capture a test's locals by reference, as the interface-read counter does, and those are gone
    // once the test body ends.
    net::NetworkInterfaces::setRouteProviderForTesting(nullptr);
    net::NetworkInterfaces::setListProviderForTesting(nullptr);
    net::NetworkInterfaces::setPreferredInterfaceName("");
    AppTest::TearDown();
  }

  void setInterfaces(std::vector<net::InterfaceAddress> list) {
    // The closure owns the list and returns a copy on each call, so the same answer can be given
    // any number of times after the caller's vector is gone.
    net::NetworkInterfaces::setListProviderForTesting([list = std::move(list)] { return list; });
  }

  // Call this after setInterfaces: a new explorer already has localHost filled in from the list in
  // force. The fixture keeps the strong reference to the delegate, since the explorer holds it
  // only weakly.
  std::shared_ptr<SSDPExplorer> makeExplorer() {
    auto explorer = SSDPExplorer::make();
    explorer->delegate = delegate_;
    return explorer;
  }

  // Log lines written since the last call.
  std::vector<std::string> newLogLines() {
    // The whole file is read again on each call, and the lines already handed out are skipped by
    // count. Tests also call this and ignore the result, to discard whatever was logged before the
    // step they measure.
    std::istringstream in(testsupport::readFile(advancedLogger.logFilePath()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // With 3 lines seen and 5 in the file, the last 2 are returned. The min keeps the start
    // iterator within range should the file hold fewer lines than before; the result is then
    // empty.
    std::vector<std::string> fresh(lines.begin() + std::min(seenLogLines_, lines.size()), lines.end());
    seenLogLines_ = lines.size();
    return fresh;
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  size_t seenLogLines_ = 0;
};

// Each line gets its own newline, the last one too, so a matcher can pin the end of a line by
// including "\n".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST_F(SSDPExplorerTest, SearchMessageBytes) {
  const std::string agent = SSDPExplorer::userAgent();
  EXPECT_EQ(agent, "iOS/" + foundation::DeviceInfo::systemVersion() + " UPnP/1.0 Kelo-Mobile/" +
                       foundation::DeviceInfo::appVersion());
  EXPECT_THAT(agent, Not(HasSubstr("  ")));

  auto message = SSDPExplorer::searchMessage("upnp:rootdevice");
  ASSERT_TRUE(message);
  // The whole message is compared, so header order and line ends count as well. Three CRLF pairs
  // close it: one ends the USER-AGENT line and two follow it.
  EXPECT_EQ(*message,
            "M-SEARCH * HTTP/1.1\r\n"
            "HOST: 239.255.255.250:1900\r\n"
            "MAN: \"ssdp:discover\"\r\n"
            "ST: upnp:rootdevice\r\n"
            "MX: 3\r\n"
            "USER-AGENT: " +
                agent + "\r\n\r\n\r\n");
  EXPECT_EQ(std::string("MAN: \"ssdp:discover\"").size(), 20u);

  auto all = SSDPExplorer::searchMessage("ssdp:all");
  ASSERT_TRUE(all);
  EXPECT_THAT(*all, HasSubstr("\r\nST: ssdp:all\r\nMX: 3\r\n"));
}

// Each case compares the complete map, so a header that should have been left out fails the test
// just as a missing one does.
TEST_F(SSDPExplorerTest, HeaderTablesOfAnswersAndAnnouncements) {
  struct Case {
    const char* name;
    std::string datagram;
    SSDPHeaders expected;
  };
  // The expected maps show the rules together: known names are matched without regard to case and
  // stored in lower case, and the value starts after the first colon, so "USN: a: b" gives "a: b".
  // Only spaces are stripped in front, which is why the tab before "value" stays. An indented name
  // or one with an underscore gives no entry. A form feed ends a line too, so "cut\fhere" yields
  // "cut", and "here" has no colon.
  const Case cases[] = {
      {"renderer search answer",
       "HTTP/1.1 200 OK\r\n"
       "CACHE-CONTROL: max-age=100\r\n"
       "DATE: Sat, 01 Jun 2024 10:00:00 GMT\r\n"
       "EXT:\r\n"
       "LOCATION: http://192.168.1.40:49494/description.xml\r\n"
       "SERVER: Linux/6.1 UPnP/1.0 TestRenderer/0.7\r\n"
       "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
       "USN: uuid:0b1c2d3e-0000-4000-8000-00000000aa01::urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
       "\r\n",
       {{"remoteHost", "192.168.1.40"},
        {"localHost", "192.168.1.20"},
        {"cache-control", "max-age=100"},
        {"location", "http://192.168.1.40:49494/description.xml"},
        {"server", "Linux/6.1 UPnP/1.0 TestRenderer/0.7"},
        {"st", "urn:schemas-upnp-org:device:MediaRenderer:1"},
        {"usn", "uuid:0b1c2d3e-0000-4000-8000-00000000aa01::urn:schemas-upnp-org:device:MediaRenderer:1"}}},
      {"media server search answer, mixed case, LF only",
       "HTTP/1.1 200 OK\n"
       "Cache-Control: max-age=1800\n"
       "Location:http://192.168.1.41:8200/rootDesc.xml\n"
       "Server: Debian/12 DLNADOC/1.50 UPnP/1.0 TestServer/1.3\n"
       "St: urn:schemas-upnp-org:device:MediaServer:1\n"
       "Usn: uuid:4d696e69-444c-164e-9d41-00000000bb02::urn:schemas-upnp-org:device:MediaServer:1\n"
       "Content-Length: 0\n",
       {{"remoteHost", "192.168.1.41"},
        {"localHost", "192.168.1.20"},
        {"cache-control", "max-age=1800"},
        {"location", "http://192.168.1.41:8200/rootDesc.xml"},
        {"server", "Debian/12 DLNADOC/1.50 UPnP/1.0 TestServer/1.3"},
        {"st", "urn:schemas-upnp-org:device:MediaServer:1"},
        {"usn", "uuid:4d696e69-444c-164e-9d41-00000000bb02::urn:schemas-upnp-org:device:MediaServer:1"}}},
      {"alive announcement",
       "NOTIFY * HTTP/1.1\r\n"
       "HOST: 239.255.255.250:1900\r\n"
       "CACHE-CONTROL: max-age=1800\r\n"
       "LOCATION: http://192.168.1.41:8200/rootDesc.xml\r\n"
       "NT: upnp:rootdevice\r\n"
       "NTS: ssdp:alive\r\n"
       "SERVER: Debian/12 DLNADOC/1.50 UPnP/1.0 TestServer/1.3\r\n"
       "USN: uuid:4d696e69-444c-164e-9d41-00000000bb02::upnp:rootdevice\r\n"
       "BOOTID.UPNP.ORG: 7\r\n"  // the dot is not part of a name the expression takes
       "\r\n",
       {{"remoteHost", "192.168.1.41"},
        {"localHost", "192.168.1.20"},
        {"cache-control", "max-age=1800"},
        {"location", "http://192.168.1.41:8200/rootDesc.xml"},
        {"nt", "upnp:rootdevice"},
        {"nts", "ssdp:alive"},
        {"server", "Debian/12 DLNADOC/1.50 UPnP/1.0 TestServer/1.3"},
        {"usn", "uuid:4d696e69-444c-164e-9d41-00000000bb02::upnp:rootdevice"}}},
      {"byebye announcement, CR only",
       "NOTIFY * HTTP/1.1\rHOST: 239.255.255.250:1900\rNT: upnp:rootdevice\rNTS: ssdp:byebye\r"
       "USN: uuid:0b1c2d3e-0000-4000-8000-00000000aa01::upnp:rootdevice\r\r",
       {{"remoteHost", "192.168.1.40"},
        {"localHost", "192.168.1.20"},
        {"nt", "upnp:rootdevice"},
        {"nts", "ssdp:byebye"},
        {"usn", "uuid:0b1c2d3e-0000-4000-8000-00000000aa01::upnp:rootdevice"}}},
      {"line rules",
       "HTTP/1.1 200 OK\r\n"
       "no colon on this line\r\n"
       "Server: first\r\n"
       "server: second\r\n"      // a later line replaces an earlier one
       "NT:    \r\n"             // spaces only: the expression keeps the last one
       "Location:   kept  \r\n"  // leading spaces go, trailing ones stay
       "ST:\tvalue\r\n"
       " NTS: indented\r\n"
       "Cache_Control: underscore\r\n"
       "USN: a: b\r\n",
       {{"remoteHost", "192.168.1.40"},
        {"localHost", "192.168.1.20"},
        {"server", "second"},
        {"nt", " "},
        {"location", "kept  "},
        {"st", "\tvalue"},
        {"usn", "a: b"}}},
      {"line breaks",
       "HTTP/1.1 200 OK\r\n"
       "ST: one\xE2\x80\xA8USN: two\r\n"  // LINE SEPARATOR ends a line
       "NT: cut\fhere\r\n"
       "Location: three\xC2\x85Server: four\r\n",  // NEXT LINE too
       {{"remoteHost", "192.168.1.40"},
        {"localHost", "192.168.1.20"},
        {"st", "one"},
        {"usn", "two"},
        {"nt", "cut"},
        {"location", "three"},
        {"server", "four"}}},
      {"headers no one reads are left out",
       "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nDATE: today\r\nEXT:\r\nX-Pad: long\r\n"
       "UPDATE: description\r\nIcon: http://elsewhere/\r\nremoteHost: 10.9.9.9\r\nNTS: ssdp:alive\r\n",
       {{"remoteHost", "192.168.1.40"}, {"localHost", "192.168.1.20"}, {"nts", "ssdp:alive"}}},
      {"start line only", "HTTP/1.1 200 OK", {{"remoteHost", "192.168.1.40"}, {"localHost", "192.168.1.20"}}},
  };

  auto explorer = makeExplorer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->messages.clear();
    explorer->handleDatagram(c.datagram, c.expected.at("remoteHost"), "0.0.0.0");
    EXPECT_TRUE(delegate_->messages.empty()) << "the delegate is called from a later main-queue task";
    dispatch::main().runUntilIdle();
    // This has to stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(delegate_->messages.size(), 1u);
    EXPECT_EQ(delegate_->messages[0], c.expected);
    EXPECT_EQ(delegate_->explorers.back(), explorer.get());
  }
}

// A datagram has three possible outcomes here: it is delivered, dropped silently, or dropped with
// a log line. Another host's M-SEARCH and an empty datagram belong to the silent group. The start
// line is compared with regard to case, so "notify" counts as unknown.
TEST_F(SSDPExplorerTest, StartLineRules) {
  struct Case {
    const char* name;
    std::string datagram;
    std::string sender;
    bool delivered;
    std::string logged;  // empty: no log line
  };
  // The first 22 bytes are the start line without its line end: 8 for "HTTP/1.1", a space, 3 for
  // "404", a space and 9 for "Not Found". The expected log text is cut there.
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nST: ssdp:all\r\n\r\n";
  const Case cases[] = {
      {"search answer", answer, "192.168.1.40", true, ""},
      {"announcement", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", "192.168.1.40", true, ""},
      {"another control point's search", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", "192.168.1.50", false, ""},
      {"any other status", notFound, "192.168.1.40", false, "not parse ssdp2: " + notFound.substr(0, 22)},
      {"lower-case start line", "notify * HTTP/1.1\r\n\r\n", "192.168.1.40", false, "not parse ssdp2: notify"},
      {"empty datagram", "", "192.168.1.40", false, ""},
      {"sender without address", answer, "", false, "not parse ssdp1: HTTP/1.1 200 OK"},
  };
  auto explorer = makeExplorer();
  // Discards anything logged while the explorer was made, so that the first case, which expects no
  // line, starts from nothing.
  newLogLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->messages.clear();
    explorer->handleDatagram(c.datagram, c.sender, "192.168.1.20");
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate_->messages.size(), c.delivered ? 1u : 0u);
    auto lines = newLogLines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << joined(lines);
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines[0], HasSubstr(c.logged));
    }
    dispatch::main().advance(1.5);  // out of the drop-log window
  }
}

TEST_F(SSDPExplorerTest, BadInputIsDroppedAndLoggedAtMostOncePerSecond) {
  const std::string head = "NOTIFY * HTTP/1.1\r\n";
  // Builds a start line followed by count header lines. Their names are not among those passed to
  // the delegate, so the 64 and 65 cases show that the limit counts every header line, kept or
  // not, and leaves out the start line.
  auto headers = [&](size_t count) {
    std::string text = head;
    for (size_t i = 0; i < count; ++i) text += "X-H" + std::to_string(i) + ": v\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string datagram;
    bool delivered;
  };
  // The rejected bytes cover different ways of not being UTF-8: FF never occurs in it, C0 AF is
  // "/" in too many bytes, ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and a lone C3
  // lacks its second byte. "X-Long: " takes 8 bytes, so 4096 - 8 letters make a line of exactly
  // 4096 without its line end.
  const Case cases[] = {
      {"invalid byte", head + "SERVER: \xFF\r\n", false},
      {"overlong slash", head + "LOCATION: http://a/\xC0\xAF\r\n", false},
      {"surrogate", head + "SERVER: \xED\xA0\x80\r\n", false},
      {"cut sequence at the end", head + "SERVER: caf\xC3", false},
      {"beyond U+10FFFF", head + "SERVER: \xF4\x90\x80\x80\r\n", false},
      {"valid multi-byte text", head + "SERVER: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA\r\n", true},
      {"64 headers", headers(64), true},
      {"65 headers", headers(65), false},
      {"line of 4096 bytes", head + "X-Long: " + std::string(4096 - 8, 'a') + "\r\n", true},
      {"line of 4097 bytes", head + "X-Long: " + std::string(4097 - 8, 'a') + "\r\n", false},
  };
  auto explorer = makeExplorer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->messages.clear();
    explorer->handleDatagram(c.datagram, "192.168.1.40", "192.168.1.20");
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate_->messages.size(), c.delivered ? 1u : 0u);
  }

  // A burst: the first drop is logged, the rest of the second is counted into the next line.
  dispatch::main().advance(2.0);
  newLogLines();
  // Of these five drops the first is logged. The other four and the status line below, which is
  // refused for a different reason, make up the 5 reported later, so all kinds of drop share one
  // window.
  for (int i = 0; i < 5; ++i) explorer->handleDatagram(head + "\xFF", "192.168.1.40", "192.168.1.20");
  explorer->handleDatagram("HTTP/1.1 500 Oops\r\n", "192.168.1.40", "192.168.1.20");
  // The main queue has not run since the burst, so the line must have been written inside
  // handleDatagram itself.
  auto burst = newLogLines();
  ASSERT_EQ(burst.size(), 1u) << joined(burst);
  EXPECT_THAT(burst[0], HasSubstr("dropped SSDP datagram from 192.168.1.40: not UTF-8"));
  // Exactly one second is enough to open the next window.
  dispatch::main().advance(1.0);
  explorer->handleDatagram(head + "\xFF", "192.168.1.41", "192.168.1.20");
  auto next = newLogLines();
  ASSERT_EQ(next.size(), 1u) << joined(next);
  EXPECT_THAT(next[0], HasSubstr("from 192.168.1.41: not UTF-8 (5 more not logged)"));
}

TEST_F(SSDPExplorerTest, LocalHostOfAMessage) {
  setInterfaces({iface("eth1", "10.0.0.5"), iface("en0", "192.168.1.20")});
  struct Case {
    const char* name;
    std::string socketAddress;
    std::string sender;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the receiving socket's own address", "10.0.0.5", "192.168.1.30", "10.0.0.5"},
      {"the listener, bound to all", "0.0.0.0", "192.168.1.30", "192.168.1.20"},
      {"an own address not starting with 1", "2.20.1.7", "192.168.1.30", "192.168.1.20"},
      {"no own address", "", "10.0.7.7", "10.0.0.5"},
      {"no interface shares the sender's network", "0.0.0.0", "172.16.0.9", std::nullopt},
  };
  auto explorer = makeExplorer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->messages.clear();
    explorer->handleDatagram("NOTIFY * HTTP/1.1\r\n\r\n", c.sender, c.socketAddress);
    dispatch::main().runUntilIdle();
    ASSERT_EQ(delegate_->messages.size(), 1u);
    const SSDPHeaders& headers = delegate_->messages[0];
    EXPECT_EQ(headers.at("remoteHost"), c.sender);
    if (c.expected) {
      // Asking count first turns a missing header into "(none)", a plain mismatch, where at()
      // would throw.
      EXPECT_EQ(headers.count("localHost") ? headers.at("localHost") : "(none)", *c.expected);
    } else {
      // Without a matching interface the message still arrives, and the key is absent, not present
      // with an empty value.
      EXPECT_EQ(headers.count("localHost"), 0u);
    }
  }
}

TEST_F(SSDPExplorerTest, ValidInterfaces) {
  using Entry = SSDPExplorer::InterfaceEntry;
  struct Case {
    const char* name;
    std::string preferred;
    std::vector<net::InterfaceAddress> list;
    std::vector<Entry> expected;
  };
  const Case cases[] = {
      {"unusable entries are skipped",
       "en0",
       {iface("lo", "127.0.0.1", "255.0.0.0", AF_INET, true, true, true),
        iface("eth0", "fe80::1%eth0", "ffff:ffff:ffff:ffff::", AF_INET6),
        iface("eth1", "192.168.5.2", "255.255.255.0", AF_INET, false),
        iface("eth2", "192.168.6.2", "255.255.255.0", AF_INET, true, false),
        iface("tun0", "10.8.0.6", "255.255.255.255"), iface("eth3", "192.168.7.2", ""),
        iface("eth4", "169.254.10.3", "255.255.0.0"), iface("", "192.168.8.2"), iface("eth5", "192.168.9.2")},
       {{"eth5", "192.168.9.2"}}},
      {"the preferred interface comes first",
       "en0",
       {iface("eth0", "10.0.0.5"), iface("en0", "192.168.1.20"), iface("eth1", "172.16.0.9")},
       {{"en0", "192.168.1.20"}, {"eth0", "10.0.0.5"}, {"eth1", "172.16.0.9"}}},
      {"of two preferred entries the last one stands first",
       "en0",
       {iface("en0", "192.168.1.20"), iface("eth0", "10.0.0.5"), iface("en0", "192.168.1.21")},
       {{"en0", "192.168.1.21"}, {"en0", "192.168.1.20"}, {"eth0", "10.0.0.5"}}},
      {"no preferred name keeps the system's order",
       "",
       {iface("eth0", "10.0.0.5"), iface("en0", "192.168.1.20")},
       {{"eth0", "10.0.0.5"}, {"en0", "192.168.1.20"}}},
      {"nothing usable", "en0", {iface("lo", "127.0.0.1", "255.0.0.0", AF_INET, true, true, true)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::NetworkInterfaces::setPreferredInterfaceName(c.preferred);
    setInterfaces(c.list);
    // This is a static call, so no explorer is needed; the result depends only on the preferred
    // name and the list installed just above.
    EXPECT_EQ(SSDPExplorer::validInterfaces(), c.expected);
  }
}

TEST_F(SSDPExplorerTest, LocalAddressTowardARemoteHost) {
  struct Case {
    const char* name;
    std::vector<net::InterfaceAddress> list;
    std::optional<std::string> remote;
    std::optional<std::string> expected;
  };
  const auto wifi = iface("en0", "192.168.1.20");
  const auto wired = iface("eth0", "10.0.0.5");
  // Sharing the first two parts decides only when there are several interfaces; a single one is
  // returned even for a foreign network. Without a remote host the preferred en0 wins although
  // eth0 is listed first. "192.168.1" would share two parts, yet gives nothing because it does not
  // have four.
  const Case cases[] = {
      {"the interface sharing the first two parts", {wired, wifi}, "192.168.1.30", "192.168.1.20"},
      {"a single interface always answers", {wired}, "192.168.1.30", "10.0.0.5"},
      {"no match among several", {wired, iface("eth1", "172.16.0.9")}, "192.168.1.30", std::nullopt},
      {"no remote host: the first interface", {wired, wifi}, std::nullopt, "192.168.1.20"},
      {"no interfaces", {}, "192.168.1.30", std::nullopt},
      {"spaces around parts are trimmed", {wired, wifi}, " 192 . 168 .1.30", "192.168.1.20"},
      {"a remote host of three parts", {wired, wifi}, "192.168.1", std::nullopt},
      {"a host name", {wired, wifi}, "tv.local", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setInterfaces(c.list);
    EXPECT_EQ(SSDPExplorer::localAddress(c.remote), c.expected);
  }
}

// A computer on two networks that share their first two octets, the LAN (with the default route)
// second by index: the LAN comes first, and each device is given the address of the network that
// reaches it.
TEST_F(SSDPExplorerTest, SeveralNetworksByTheirSubnetsAndRoutes) {
  const auto dock = iface("eth0", "198.18.7.1");
  const auto lan = iface("eth1", "198.18.0.1");
  const net::Route lanDefault{"eth1", 0, 0, 0, 100, true};
  // Clearing the preferred name leaves the default route as the only reason for eth1 to move ahead
  // of eth0, which the list puts first.
  net::NetworkInterfaces::setPreferredInterfaceName("");
  setInterfaces({dock, lan});
  net::NetworkInterfaces::setRouteProviderForTesting([=] { return std::vector<net::Route>{lanDefault}; });

  EXPECT_EQ(SSDPExplorer::validInterfaces(),
            (std::vector<SSDPExplorer::InterfaceEntry>{{"eth1", "198.18.0.1"}, {"eth0", "198.18.7.1"}}));
  struct Case {
    std::optional<std::string> remote;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"198.18.0.2", "198.18.0.1"},   // on the LAN
      {"198.18.7.20", "198.18.7.1"},  // on the other network
      {"203.0.113.9", "198.18.0.1"},  // beyond both: by the default route
      {std::nullopt, "198.18.0.1"},   // no host: the first interface
      {"fe80::1", std::nullopt},      // not IPv4, and no two parts to share
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote.value_or("(none)"));
    EXPECT_EQ(SSDPExplorer::localAddress(c.remote), c.expected);
    // What the listener's messages carry.
    if (c.remote) {
      auto explorer = makeExplorer();
      delegate_->messages.clear();
      explorer->handleDatagram("NOTIFY * HTTP/1.1\r\n\r\n", *c.remote, "0.0.0.0");
      dispatch::main().runUntilIdle();
      ASSERT_EQ(delegate_->messages.size(), 1u);
      const SSDPHeaders& headers = delegate_->messages[0];
      // A missing header becomes nullopt, so one comparison covers both the found and the
      // not-found cases.
      EXPECT_EQ(headers.count("localHost") ? std::optional(headers.at("localHost")) : std::nullopt, c.expected);
    }
  }
  net::NetworkInterfaces::setRouteProviderForTesting(nullptr);
}

TEST_F(SSDPExplorerTest, NetworkChangeIsReportedUntilTheNextStart) {
  auto explorer = makeExplorer();
  EXPECT_EQ(explorer->localHost, "192.168.1.20");
  EXPECT_FALSE(explorer->isNetworkChanged());
  newLogLines();

  setInterfaces({iface("eth0", "10.0.0.5"), iface("en0", "192.168.1.21")});
  // Asking twice shows that the check does not use up the change: the second call again returns
  // true and writes the same three lines.
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    EXPECT_TRUE(explorer->isNetworkChanged());
    auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 3u) << joined(lines);
    EXPECT_THAT(lines[0], HasSubstr("UpnpControlPointEx ip changed: 192.168.1.20, 192.168.1.21"));
    // en0 is listed second but logged first, since the new interfaces are logged in
    // validInterfaces order, with the preferred one in front.
    EXPECT_THAT(lines[1], HasSubstr("New validInterfaces en0 192.168.1.21"));
    EXPECT_THAT(lines[2], HasSubstr("New validInterfaces eth0 10.0.0.5"));
  }
  EXPECT_EQ(explorer->localHost, "192.168.1.20") << "only a start moves the reference";

  setInterfaces({});
  EXPECT_TRUE(explorer->isNetworkChanged());
  // With no interface left, nothing follows the comma and space; the "\n" added by joined pins
  // that down.
  EXPECT_THAT(joined(newLogLines()), HasSubstr("UpnpControlPointEx ip changed: 192.168.1.20, \n"));

  // This explorer is made while the list is empty, so its reference is no address. Still having
  // none is no change, in contrast to the first explorer, which had one and lost it.
  auto offline = makeExplorer();
  EXPECT_EQ(offline->localHost, std::nullopt);
  EXPECT_FALSE(offline->isNetworkChanged());
  EXPECT_FALSE(offline->hasListener());
  EXPECT_EQ(offline->unicastSocketCount(), 0u);
  // Stopping has to work on an explorer that was never started and holds no sockets.
  offline->stop();
}

TEST_F(SSDPExplorerTest, NothingReachesADelegateOrExplorerThatIsGone) {
  auto explorer = makeExplorer();
  explorer->handleDatagram("NOTIFY * HTTP/1.1\r\n\r\n", "192.168.1.40", "0.0.0.0");
  delegate_.reset();
  dispatch::main().runUntilIdle();  // the delegate is held weakly: nothing to call, no crash

  auto recorder = std::make_shared<RecordingDelegate>();
  explorer->delegate = recorder;
  explorer->handleDatagram("NOTIFY * HTTP/1.1\r\n\r\n", "192.168.1.40", "0.0.0.0");
  // The message is already queued when the explorer goes. The recorder stays alive here, so a
  // delivery made in spite of that would show up in its list.
  explorer.reset();
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(recorder->messages.empty());
}

TEST_F(SSDPExplorerTest, DatagramsFromARealSocketOnLoopback) {
  auto explorer = makeExplorer();
  net::UdpSocket receiver;
  ASSERT_TRUE(receiver.open());
  // Port 0 lets the system choose a free port, which the peer later reads from localPort, so the
  // test depends on no fixed number.
  ASSERT_TRUE(receiver.bindToAddress("127.0.0.1", 0));
  // Read once after binding and copied into the callback, so the I/O thread does not have to ask
  // the socket.
  const std::string ownAddress = receiver.localAddress();
  // As the explorer's own sockets do: parsed on the I/O thread, delivered on the main queue.
  net::SocketStatus receiving = receiver.beginReceivingOnIoThread(
      [explorer, ownAddress](std::string_view bytes, const std::string& sender, uint16_t) {
        explorer->handleDatagram(bytes, sender, ownAddress);
      });
  ASSERT_TRUE(receiving) << receiving.error;

  net::UdpSocket peer;
  ASSERT_TRUE(peer.open());
  // Only the second and third are meant to be delivered. The search goes out first, so if it were
  // passed on it would normally stand at messages[0] and fail the comparison there.
  const std::vector<std::string> datagrams = {
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ssdp:all\r\n\r\n",
      "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:49494/description.xml\r\nST: upnp:rootdevice\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n",
  };
  for (const std::string& datagram : datagrams) {
    net::SocketStatus sent = peer.send(datagram, "127.0.0.1", receiver.localPort());
    ASSERT_TRUE(sent) << sent.error;
  }
  // Real sockets and another thread are involved, so a single run until idle could end before
  // anything has arrived. This keeps running the queue until both messages are there or the time
  // limit passes.
  ASSERT_TRUE(dispatch::main().runUntil([&] { return delegate_->messages.size() == 2; },
                                        peerlimits::seconds(peerlimits::kAnswer)));
  EXPECT_EQ(delegate_->messages[0], (SSDPHeaders{{"remoteHost", "127.0.0.1"},
                                                 {"localHost", "127.0.0.1"},
                                                 {"location", "http://127.0.0.1:49494/description.xml"},
                                                 {"st", "upnp:rootdevice"}}));
  EXPECT_EQ(delegate_->messages[1].at("nts"), "ssdp:byebye");
  EXPECT_EQ(delegate_->messages[1].at("localHost"), "127.0.0.1");
  receiver.close();
}

// A peer faster than the main queue: what waits for it is bounded in count and bytes, the excess
// is counted and told in one line per few seconds, and the budget comes back as the queue runs.
TEST_F(SSDPExplorerTest, MessagesWaitingForTheMainQueueHaveABudget) {
  // Every header that travels, each line near the line limit.
  std::string large = "NOTIFY * HTTP/1.1\r\n";
  // The seven names are headers that reach the delegate, so the large values really occupy the
  // queue. The longest line, "Cache-Control: " plus 4000 letters, has 4015 bytes and stays under
  // the 4096 limit, so these datagrams are refused only for the budget.
  for (const char* name : {"Cache-Control", "Location", "NT", "NTS", "Server", "ST", "USN"}) {
    large += std::string(name) + ": " + std::string(4000, 'p') + "\r\n";
  }
  struct Case {
    const char* name;
    std::string datagram;
    // The admitted number is given as a range because a waiting message may be charged more than
    // its datagram's size. For the large case the bounds allow between one and two times that
    // size; for the small one they coincide.
    size_t minAdmitted;
    size_t maxAdmitted;
  };
  const Case cases[] = {
      {"small announcements: the count bounds",
       "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n", SSDPExplorer::kMaxQueuedMessages,
       SSDPExplorer::kMaxQueuedMessages},
      {"28 KB announcements: the bytes bound", large, SSDPExplorer::kMaxQueuedBytes / (2 * large.size()),
       SSDPExplorer::kMaxQueuedBytes / large.size()},
  };
  // One hundred more than the count limit, so some must be dropped even when the messages are
  // small.
  constexpr size_t kSent = SSDPExplorer::kMaxQueuedMessages + 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto explorer = makeExplorer();
    delegate_->messages.clear();
    dispatch::main().advance(10.0);  // out of the last case's log window
    newLogLines();

    // The main queue does not run during this loop, so all admitted messages are waiting at the
    // same time.
    for (size_t i = 0; i < kSent; ++i) explorer->handleDatagram(c.datagram, "192.168.1.40", "192.168.1.20");
    const uint64_t dropped = explorer->overBudgetDropCount();
    EXPECT_GE(kSent - dropped, c.minAdmitted);
    EXPECT_LE(kSent - dropped, c.maxAdmitted);
    auto lines = newLogLines();
    // The first drop is told at once, which is why the line says 1; later ones are only counted
    // until the interval has passed.
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_THAT(lines[0], HasSubstr("dropped 1 SSDP messages: the main queue is behind"));

    dispatch::main().runUntilIdle();
    // Every message that was admitted arrives; the budget refuses at the entrance and discards
    // nothing already waiting.
    EXPECT_EQ(delegate_->messages.size(), kSent - dropped);
    EXPECT_TRUE(newLogLines().empty()) << "the rest of the count waits for its interval";

    // The budget is back: a message travels again, and the count so far is told once.
    dispatch::main().advance(5.0);
    explorer->handleDatagram(c.datagram, "192.168.1.40", "192.168.1.20");
    dispatch::main().runUntilIdle();
    EXPECT_EQ(delegate_->messages.size(), kSent - dropped + 1);
    // The drop count is a running total: it neither grows with the admitted message nor returns to
    // zero when it is reported.
    EXPECT_EQ(explorer->overBudgetDropCount(), dropped);
    lines = newLogLines();
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    // The drop already told is left out. In the small case 100 are dropped, so the first line says
    // 1 and this one says 99.
    EXPECT_THAT(lines[0], HasSubstr("dropped " + std::to_string(dropped - 1) + " SSDP messages"));
  }
}

// Datagrams use the cached interface list; only searches and the network-change check read it,
// and a read that fails is no answer: no change, the devices and the media server stay.
TEST_F(SSDPExplorerTest, InterfaceListIsReadPerCheckNotPerDatagramAndUnknownIsNoChange) {
  int reads = 0;
  std::optional<std::vector<net::InterfaceAddress>> system = std::vector{iface("en0", "192.168.1.20")};
  // Both locals are captured by reference, so the test can change what the system reports without
  // installing a new provider, and can count how often it is asked.
  net::NetworkInterfaces::setListProviderForTesting([&] {
    ++reads;
    return system;
  });
  auto explorer = makeExplorer();
  for (int i = 0; i < 200; ++i) explorer->handleDatagram("NOTIFY * HTTP/1.1\r\n\r\n", "192.168.1.40", "0.0.0.0");
  dispatch::main().runUntilIdle();
  ASSERT_EQ(delegate_->messages.size(), 200u);
  EXPECT_EQ(delegate_->messages.back().at("localHost"), "192.168.1.20");
  EXPECT_EQ(reads, 1);

  system = std::nullopt;  // e.g. out of descriptors
  newLogLines();
  // A failed read is nullopt, which is different from an empty list: the check logs it, reports no
  // change and leaves the previous list in use.
  EXPECT_FALSE(explorer->isNetworkChanged());
  EXPECT_EQ(reads, 2) << "the check reads afresh";
  EXPECT_THAT(joined(newLogLines()), HasSubstr("the interface list cannot be read"));
  EXPECT_EQ(explorer->localHost, "192.168.1.20");
  EXPECT_EQ(SSDPExplorer::localAddress(std::nullopt), "192.168.1.20") << "the last list read stands";

  // The same check now gets a successful answer with nothing in it, and that does count as a
  // change from 192.168.1.20.
  system = std::vector<net::InterfaceAddress>{};
  EXPECT_TRUE(explorer->isNetworkChanged()) << "a list read without usable interfaces is a change";
  system = std::vector{iface("en0", "192.168.1.30")};
  EXPECT_TRUE(explorer->isNetworkChanged());
  // The check also renewed the shared list, so the static lookup already gives the new address,
  // although the explorer was never restarted.
  EXPECT_EQ(SSDPExplorer::localAddress(std::nullopt), "192.168.1.30");
}

}  // namespace
