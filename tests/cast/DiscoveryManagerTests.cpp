/*
 * Feeds hand-built multicast DNS answers to a DiscoveryManager and checks the device list, the
 * listener events and the table sizes that result. An Announcement describes one receiver,
 * answer() turns it into packet bytes through Writer, and the tests pass these to ingest(), or to
 * receive() where the queue between threads is the subject. The fixture uses the main queue's
 * virtual clock, so record lifetimes of minutes pass by advancing it. Recorder turns each listener
 * call into a short string, so the order and the list positions can be compared together.
 */
#include "platform/cast/DiscoveryManager.h"

#include "platform/cast/DnsMessage.h"
#include "platform/dispatch/MainQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What one receiver announces; absent TXT values are left out of the record.
struct Announcement {
  std::string instance = "Chromecast-ab12._googlecast._tcp.local";
  std::string host = "ab12.local";
  std::optional<std::string> id = "ab12";
  std::optional<std::string> fn = "Living Room";
  std::optional<std::string> md = "Chromecast";
  std::optional<std::string> ve = "12";
  std::optional<std::string> ic = "/setup/icon.png";
  std::optional<std::string> ca = "5";
  std::string address = "198.18.0.2";
  uint16_t port = 8009;
  uint32_t ttl = 120;
  bool withPointer = true;
  bool withAddress = true;
  std::vector<std::string> extraTexts;
};

// Builds DNS wire format by appending to out. Names are written in full each time, without
// compression pointers, so a piece encoded in one Writer can be copied into another.
class Writer {
 public:
  // High byte first, as DNS wants it: port 8009 is 0x1f49 and becomes 0x1f, 0x49.
  void u16(int value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
  }
  // Each label gets a length byte and a zero byte ends the name: "ab12.local" becomes 4 "ab12" 5
  // "local" 0. The loop writes the labels that a dot follows, and the call after it writes the
  // last one. The input must not end in a dot, as that would add an empty label and so a second
  // zero byte.
  void name(const std::string& dotted) {
    size_t start = 0;
    for (size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1)
      label(dotted.substr(start, dot - start));
    label(dotted.substr(start));
    out += '\0';
  }
  // Serves name labels and TXT strings alike. The length takes a single byte, so the text must
  // stay under 256 bytes, and DNS allows only 63 for a name label.
  void label(const std::string& text) {
    out += static_cast<char>(text.size());
    out += text;
  }
  void record(const std::string& owner, int type, uint32_t ttl, const std::string& data) {
    name(owner);
    u16(type);
    // Class IN with the top bit set, which in multicast DNS answers tells the listener to flush
    // older records of this name and type.
    u16(0x8001);
    // The 32-bit lifetime goes out as two halves, high one first: 120 becomes 0 and 120,
    // 0xffffffff becomes 0xffff twice.
    u16(static_cast<int>(ttl >> 16));
    u16(static_cast<int>(ttl & 0xffff));
    u16(static_cast<int>(data.size()));
    out += data;
  }
  std::string out;
};

std::string encodedName(const std::string& dotted) {
  Writer w;
  w.name(dotted);
  return w.out;
}

// Encodes the chain a listener has to follow: the PTR names the instance, the instance's SRV gives
// host and port, its TXT the properties, and the host's A record the address. Dropping the PTR or
// the A record breaks that chain at one end.
std::string answer(const Announcement& a) {
  std::vector<std::pair<int, std::pair<std::string, std::string>>> records;  // type, owner, data
  if (a.withPointer) records.push_back({cast::dns::kTypePtr, {"_googlecast._tcp.local", encodedName(a.instance)}});
  Writer srv;
  // Priority and weight come before the port in SRV data.
  srv.u16(0);
  srv.u16(0);
  srv.u16(a.port);
  srv.name(a.host);
  records.push_back({cast::dns::kTypeSrv, {a.instance, srv.out}});
  Writer txt;
  // Only the first entry spells out the pair type; the braced ones after it are converted to it. A
  // value that is present but empty would still be written, as "fn=".
  for (const auto& [key, value] :
       {std::pair{"id", a.id}, {"fn", a.fn}, {"md", a.md}, {"ve", a.ve}, {"ic", a.ic}, {"ca", a.ca}})
    if (value) txt.label(std::string(key) + "=" + *value);
  for (const auto& text : a.extraTexts) txt.label(text);
  records.push_back({cast::dns::kTypeTxt, {a.instance, txt.out}});
  if (a.withAddress) {
    in_addr address{};
    ::inet_pton(AF_INET, a.address.c_str(), &address);
    // inet_pton leaves the address in network byte order, so its four bytes are already the A
    // record's data.
    records.push_back({cast::dns::kTypeA, {a.host, std::string(reinterpret_cast<const char*>(&address), 4)}});
  }
  Writer packet;
  // The header holds id, flags, then the counts of questions, answers, authority and additional
  // records. All records go in the answer section, so only that count is filled.
  packet.u16(0);
  packet.u16(0x8400);
  packet.u16(0);
  packet.u16(static_cast<int>(records.size()));
  packet.u16(0);
  packet.u16(0);
  // Every record gets the same lifetime, so an Announcement with ttl 0 is a goodbye for the whole
  // receiver.
  for (const auto& [type, entry] : records) packet.record(entry.first, type, a.ttl, entry.second);
  return packet.out;
}

// An event reads as action, device id and list index, such as "insert ab12 0".
class Recorder : public cast::DiscoveryListener {
 public:
  void didInsertDevice(const cast::DevicePtr& device, size_t index) override { add("insert", device, index); }
  void didUpdateDevice(const cast::DevicePtr& device, size_t index) override { add("update", device, index); }
  void didRemoveDevice(const cast::DevicePtr& device, size_t index) override { add("remove", device, index); }

  std::vector<std::string> events;
  std::vector<cast::DevicePtr> devices;

 private:
  void add(const char* what, const cast::DevicePtr& device, size_t index) {
    events.push_back(std::string(what) + " " + device->deviceId + " " + std::to_string(index));
    devices.push_back(device);
  }
};

class DiscoveryManagerTest : public ::testing::Test {
 protected:
  // The tests advance to absolute times such as 79.9 s, which fits only if the clock reads 0 when
  // their first packet goes in.
  void SetUp() override {
    dispatch::main().useVirtualClock();
    discovery_ = std::make_unique<cast::DiscoveryManager>();
    discovery_->addListener(recorder_);
  }
  void TearDown() override {
    // The manager goes first, so whatever it left in the main queue runs without it and does not
    // carry over into the next test.
    discovery_.reset();
    dispatch::main().runUntilIdle();
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<cast::DiscoveryManager> discovery_;
};

TEST_F(DiscoveryManagerTest, ListsAReceiverOnceAllItsRecordsAreKnown) {
  Announcement withoutAddress;
  withoutAddress.withAddress = false;
  discovery_->ingest(answer(withoutAddress));
  EXPECT_THAT(recorder_->events, IsEmpty()) << "no address yet";

  // The full answer repeats the PTR, SRV and TXT already heard, yet the listener gets a single
  // insert.
  discovery_->ingest(answer(Announcement{}));
  ASSERT_THAT(recorder_->events, ElementsAre("insert ab12 0"));
  const auto& device = *discovery_->devices().at(0);
  EXPECT_EQ(device.deviceId, "ab12");
  EXPECT_EQ(device.friendlyName, "Living Room");
  EXPECT_EQ(device.modelName, "Chromecast");
  EXPECT_EQ(device.deviceVersion, "12");
  EXPECT_EQ(device.address, "198.18.0.2");
  EXPECT_EQ(device.port, 8009);
  EXPECT_EQ(device.capabilities, 5u);
  EXPECT_EQ(device.type, cast::DeviceType::tv);
  // A path is joined to the receiver's address with port 8008, not with the announced 8009.
  EXPECT_THAT(device.icons, ElementsAre(cast::DeviceIcon{"http://198.18.0.2:8008/setup/icon.png"}));
  EXPECT_EQ(discovery_->deviceWithId("ab12").get(), &device);
}

// The type follows from bits in "ca": 4 stands for audio out, 5 adds 1 for video out, and 36 is 4
// plus 32 for a group, which takes precedence over the plain speaker. A value that does not parse
// gives the same generic type as 0. A bad icon or a missing name does not keep the device off the
// list.
TEST_F(DiscoveryManagerTest, TxtValuesBecomeDeviceFields) {
  struct Case {
    const char* label;
    std::optional<std::string> ca;
    std::optional<std::string> fn;
    std::optional<std::string> ic;
    cast::DeviceType type;
    std::optional<std::string> friendlyName;
    size_t icons;
  } cases[] = {
      {"video and audio out: a TV", "5", "TV", "/setup/icon.png", cast::DeviceType::tv, "TV", 1},
      {"audio out only: a speaker", "4", "Kitchen", "/setup/icon.png", cast::DeviceType::speaker, "Kitchen", 1},
      {"a group", "36", "Home group", "/setup/icon.png", cast::DeviceType::speakerGroup, "Home group", 1},
      {"no capabilities", "0", "Odd", "/setup/icon.png", cast::DeviceType::generic, "Odd", 1},
      {"capabilities not a number", "x5", "Odd", "/setup/icon.png", cast::DeviceType::generic, "Odd", 1},
      {"no friendly name, no icon", "5", std::nullopt, std::nullopt, cast::DeviceType::tv, std::nullopt, 0},
      {"icon that is not a path", "5", "TV", "icon.png", cast::DeviceType::tv, "TV", 0},
      {"icon at a web address", "5", "TV", "http://198.18.0.2:8008/i.png", cast::DeviceType::tv, "TV", 1},
      {"icon at a web address in capitals", "5", "TV", "HTTPS://198.18.0.2/i.png", cast::DeviceType::tv, "TV", 1},
      {"icon at another scheme", "5", "TV", "ftp://198.18.0.2/i.png", cast::DeviceType::tv, "TV", 0},
      {"icon at a web address without a host", "5", "TV", "http:///i.png", cast::DeviceType::tv, "TV", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Announcement a;
    // The cases share one manager, so each needs an id and instance of its own to be a new device.
    a.id = "id" + std::to_string(++n);
    a.instance = "tv-" + *a.id + "._googlecast._tcp.local";
    a.ca = c.ca;
    a.fn = c.fn;
    a.ic = c.ic;
    discovery_->ingest(answer(a));
    auto device = discovery_->deviceWithId(*a.id);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->type, c.type);
    EXPECT_EQ(device->friendlyName, c.friendlyName);
    EXPECT_EQ(device->icons.size(), c.icons);
  }
}

TEST_F(DiscoveryManagerTest, AReceiverIsListedOnceAndUpdatedInPlace) {
  discovery_->ingest(answer(Announcement{}));
  discovery_->ingest(answer(Announcement{}));
  ASSERT_THAT(recorder_->events, ElementsAre("insert ab12 0"));
  // Kept from before the rename, to show that the update changes this same object and does not
  // replace it.
  const cast::DevicePtr held = discovery_->devices().at(0);

  // The same receiver under a second instance name, renamed by its owner.
  Announcement renamed;
  renamed.instance = "Chromecast-ab12-2._googlecast._tcp.local";
  renamed.fn = "Bedroom";
  // The id decides what counts as one receiver: a second instance with id "ab12" updates the entry
  // at index 0, and the name heard last wins.
  discovery_->ingest(answer(renamed));
  EXPECT_THAT(recorder_->events, ElementsAre("insert ab12 0", "update ab12 0"));
  EXPECT_EQ(discovery_->deviceCount(), 1u);
  EXPECT_EQ(held->friendlyName, "Bedroom") << "holders see the update";

  // A records without a receiver's SRV naming the host are not kept; the id is not taken twice.
  Announcement other;
  other.instance = "Chromecast-cd34._googlecast._tcp.local";
  other.id = "cd34";
  other.host = "cd34.local";
  other.address = "198.18.0.3";
  discovery_->ingest(answer(other));
  EXPECT_THAT(recorder_->events, ElementsAre("insert ab12 0", "update ab12 0", "insert cd34 1"));
}

TEST_F(DiscoveryManagerTest, RemovesReceiversThatSayGoodbyeOrExpire) {
  Announcement tv;
  Announcement speaker;
  speaker.instance = "Speaker-cd34._googlecast._tcp.local";
  speaker.id = "cd34";
  speaker.host = "cd34.local";
  speaker.ttl = 10;
  discovery_->ingest(answer(tv));
  discovery_->ingest(answer(speaker));
  ASSERT_EQ(discovery_->deviceCount(), 2u);

  Announcement goodbye = tv;
  goodbye.ttl = 0;
  discovery_->ingest(answer(goodbye));
  dispatch::main().advance(cast::DiscoveryManager::kGoodbyeDelay / 2);
  EXPECT_EQ(discovery_->deviceCount(), 2u) << "a goodbye takes effect after a second";
  // The clock now stands at one and a half delays, past the point where the goodbye takes effect.
  dispatch::main().advance(cast::DiscoveryManager::kGoodbyeDelay);
  EXPECT_THAT(recorder_->events, ElementsAre("insert ab12 0", "insert cd34 1", "remove ab12 0"));

  // Refreshed at 6 s, the speaker lives until 16 s.
  dispatch::main().advance(6 - dispatch::main().now());
  discovery_->ingest(answer(speaker));
  // Past the 10 s at which the first answer would have run out, so the speaker is still listed
  // only because of the refresh.
  dispatch::main().advance(15.5 - dispatch::main().now());
  EXPECT_EQ(discovery_->deviceCount(), 1u);
  dispatch::main().advance(1);
  EXPECT_EQ(discovery_->deviceCount(), 0u);
  // The index is 0, not 1, as the TV's removal moved the speaker up.
  EXPECT_EQ(recorder_->events.back(), "remove cd34 0");
}

// A receiver is asked about at 80, 85, 90 and 95 % of its records' life, so that one lost or late
// answer does not drop it; an answer starts its life, and its questions, over.
TEST_F(DiscoveryManagerTest, AsksFourTimesNearTheEndOfARecordsLife) {
  Announcement tv;
  // With a life of 100 s the percentages read as seconds.
  tv.ttl = 100;
  discovery_->ingest(answer(tv));
  const auto asked = [&] { return discovery_->queriesAsked(); };
  const uint64_t before = asked();
  struct Step {
    double at;
    uint64_t questions;
  };
  // The counts add up over the steps, and the times lie just before and after a mark: none by 79.9
  // s, one by 80.1 s, four by 95.1 s.
  for (const Step& step : {Step{79.9, 0}, Step{80.1, 1}, Step{84.9, 1}, Step{85.1, 2}, Step{90.1, 3}, Step{95.1, 4}}) {
    dispatch::main().advance(step.at - dispatch::main().now());
    EXPECT_EQ(asked() - before, step.questions) << "at " << step.at << " s";
  }
  ASSERT_EQ(discovery_->deviceCount(), 1u);

  // The answer to the last question comes late but in time: a new life, asked about at 80 % of it.
  dispatch::main().advance(99 - dispatch::main().now());
  discovery_->ingest(answer(tv));
  // The life restarted at 99 s and ends at 199 s, with its first question at 179 s. That the count
  // is still 4 and the device still listed shows that the first life's end at 100 s no longer
  // counts.
  dispatch::main().advance(178.9 - dispatch::main().now());
  EXPECT_EQ(asked() - before, 4u);
  EXPECT_EQ(discovery_->deviceCount(), 1u);
  dispatch::main().advance(179.1 - dispatch::main().now());
  EXPECT_EQ(asked() - before, 5u);

  // No answer at all: gone when the life ends.
  dispatch::main().advance(199.1 - dispatch::main().now());
  EXPECT_EQ(discovery_->deviceCount(), 0u);
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"insert ab12 0", "remove ab12 0"}));
}

// The packets go to one manager in turn and none may leave a device, so a record wrongly kept from
// one case could also show up in a later one.
TEST_F(DiscoveryManagerTest, IgnoresWhatIsNotAReceiverAnswer) {
  struct Case {
    const char* label;
    std::string packet;
  } cases[] = {
      {"garbage", std::string("\x01\x02\x03", 3)},
      {"a query", cast::dns::makeQuery("_googlecast._tcp.local", cast::dns::kTypePtr)},
      {"another service",
       [] {
         Announcement a;
         // answer() still writes the PTR under the googlecast service name, so the instance name
         // alone marks this as another service.
         a.instance = "Printer._ipp._tcp.local";
         std::string packet = answer(a);
         return packet;
       }()},
      {"a receiver without id",
       [] {
         Announcement a;
         a.id.reset();
         return answer(a);
       }()},
      {"SRV, TXT and A without the PTR",
       [] {
         Announcement a;
         a.instance = "Lonely-ab12._googlecast._tcp.local";
         a.withPointer = false;
         return answer(a);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    discovery_->ingest(c.packet);
    EXPECT_EQ(discovery_->deviceCount(), 0u);
  }
  EXPECT_THAT(recorder_->events, IsEmpty());
}

// A peer that claims records live forever pins nothing for longer than the cap: without being
// heard again, the receiver goes once kMaxRecordTtl has passed.
TEST_F(DiscoveryManagerTest, RecordLifetimesAreCapped) {
  Announcement forever;
  forever.ttl = 0xffffffff;
  discovery_->ingest(answer(forever));
  ASSERT_EQ(discovery_->deviceCount(), 1u);
  dispatch::main().advance(cast::DiscoveryManager::kMaxRecordTtl - 1);
  EXPECT_EQ(discovery_->deviceCount(), 1u);
  // Together the two steps end one second past the cap, after the check one second before it.
  dispatch::main().advance(2);
  EXPECT_EQ(discovery_->deviceCount(), 0u);
  EXPECT_THAT(recorder_->events, ElementsAre("insert ab12 0", "remove ab12 0"));
  const auto sizes = discovery_->tableSizes();
  EXPECT_EQ(sizes.instances + sizes.hosts + sizes.deadlines, 0u) << "nothing is left behind";
}

// Hosts are kept only while a kept instance's SRV names them, and instance names stop at the cap,
// however many names a peer makes up.
TEST_F(DiscoveryManagerTest, TablesStayBoundedWhateverNamesAPeerMakesUp) {
  using cast::DiscoveryManager;
  // The first two cases repeat one instance, so its SRV moves to a new host each time and the
  // former host must go. Port 0 keeps the records but lists no device. The third case offers four
  // times as many names as fit; its last packet has tag 1999 % instances, which must lie beyond
  // the first kMaxInstances for newestKept to be false.
  struct Case {
    const char* label;
    int instances;  // names the packets cycle through
    uint16_t port;
    size_t keptInstances;
    size_t devices;
    bool newestKept;  // the instance of the last packet
  } cases[] = {
      {"one receiver, a new SRV target every packet", 1, 8009, 1, 1, true},
      {"the same with port 0", 1, 0, 1, 0, false},
      {"a new instance and target every packet", 4 * static_cast<int>(DiscoveryManager::kMaxInstances), 8009,
       DiscoveryManager::kMaxInstances, DiscoveryManager::kMaxInstances, false},
  };
  constexpr int kPackets = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    discovery_ = std::make_unique<DiscoveryManager>();
    discovery_->addListener(recorder_);
    Announcement a;
    // The clock does not move during the flood, so nothing expires and the sizes checked below
    // come from the limits alone.
    a.ttl = 0xffffffff;
    a.port = c.port;
    for (int n = 0; n < kPackets; ++n) {
      const std::string tag = std::to_string(n % c.instances);
      a.instance = "flood-" + tag + "._googlecast._tcp.local";
      a.id = "flood" + tag;
      a.host = "host-" + std::to_string(n) + ".local";
      // The last byte runs from 1 to 250, so the address is valid for every n; the last packet, n
      // = 1999, has 198.18.1.250.
      a.address = "198.18.1." + std::to_string(n % 250 + 1);
      discovery_->ingest(answer(a));
      // A stray address for a host no SRV names.
      Announcement stray = a;
      stray.host = "stray-" + std::to_string(n) + ".local";
      stray.withPointer = false;
      // The stray's own SRV does name its host, but for an instance of another service, which does
      // not count.
      stray.instance = "elsewhere._ipp._tcp.local";
      discovery_->ingest(answer(stray));
    }
    const auto sizes = discovery_->tableSizes();
    EXPECT_EQ(sizes.instances, c.keptInstances);
    EXPECT_EQ(sizes.hosts, c.keptInstances);
    EXPECT_EQ(sizes.deadlines, 4 * c.keptInstances) << "PTR, SRV, TXT and A of each";
    EXPECT_EQ(discovery_->deviceCount(), c.devices);
    // The last word about a receiver holds; newcomers wait for room.
    auto last = discovery_->deviceWithId(*a.id);
    ASSERT_EQ(last != nullptr, c.newestKept);
    if (last) {
      EXPECT_EQ(last->address, a.address);
    }
  }
}

// Packets are parsed on the receiving thread and wait for the main queue within a budget of
// packets and bytes; one drain stands in the main queue for all of them.
TEST_F(DiscoveryManagerTest, ReceivedPacketsWaitWithinABudget) {
  using cast::DiscoveryManager;
  struct Case {
    const char* label;
    size_t textBytes;   // TXT bytes beyond the usual ones
    size_t expectKept;  // 0: as many as the packet budget
  } cases[] = {
      {"small answers fill the packet budget", 0, DiscoveryManager::kMaxQueuedPackets},
      {"9 KB answers fill the byte budget first", 8600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dispatch::main().useVirtualClock();
    discovery_ = std::make_unique<DiscoveryManager>();
    recorder_ = std::make_shared<Recorder>();
    discovery_->addListener(recorder_);
    Announcement a;
    // Each string is 240 characters plus its length byte, 241 in all, within the 255 a TXT string
    // can hold. For 8600 bytes the loop runs 36 times and adds 8676.
    for (size_t bytes = 0; bytes < c.textBytes; bytes += 241) a.extraTexts.push_back("k" + std::string(239, 'x'));
    const size_t sent = 3 * DiscoveryManager::kMaxQueuedPackets;
    // The thread changes the shared Announcement by reference, so it must be joined before the
    // test reads it again.
    std::thread receiver([&] {
      for (size_t n = 0; n < sent; ++n) {
        // A new instance and id for each packet make every kept packet one device, which lets the
        // count of devices stand for the count of packets further down.
        a.instance = "tv-" + std::to_string(n) + "._googlecast._tcp.local";
        a.id = "tv" + std::to_string(n);
        discovery_->receive(answer(a));
      }
    });
    receiver.join();
    EXPECT_EQ(dispatch::main().pendingCount(), 1u) << "one drain for every packet waiting";
    const uint64_t dropped = discovery_->droppedPackets();
    const size_t kept = sent - dropped;
    if (c.expectKept) {
      EXPECT_EQ(kept, c.expectKept);
    } else {
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, DiscoveryManager::kMaxQueuedPackets);
      // The Announcement still holds the last name sent, whose number has the most digits, so the
      // product is no less than the bytes that were really waiting.
      EXPECT_LE(kept * answer(a).size(), DiscoveryManager::kMaxQueuedBytes);
    }
    EXPECT_EQ(discovery_->deviceCount(), 0u) << "nothing is taken in before the main queue runs";
    // The single drain takes in all waiting packets, which also frees the budget for the late one.
    dispatch::main().runUntilIdle();
    EXPECT_EQ(discovery_->deviceCount(), kept);
    // Room again once the main queue took them.
    a.instance = "late._googlecast._tcp.local";
    a.id = "late";
    discovery_->receive(answer(a));
    dispatch::main().runUntilIdle();
    EXPECT_TRUE(discovery_->deviceWithId("late"));
    // An unchanged count shows that the late packet was accepted and not refused against a budget
    // still counted as full.
    EXPECT_EQ(discovery_->droppedPackets(), dropped);
  }
}

}  // namespace
