/*
 * Tests a device record from its creation out of message headers, through later updates, to the
 * answers it derives from its properties. The tests are mostly tables: each row builds a fresh
 * record, sets properties or sends one message, then compares properties, notifications and log
 * text with the row. The fixture replaces the record's clock with one the test sets, so alive
 * times are exact. Tests that count notifications create the observer just before the call under
 * test, because it sees only what is posted during its lifetime.
 */
#include "app/streaming/SSDPDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "tests/streaming/SSDPDeviceUpdates.h"
#include "tests/support/TestSupport.h"

namespace {

// The quarter second is exactly representable in binary, as are the offsets added later, so sums
// such as 1700000042.75 turn into text without rounding noise.
constexpr double kStart = 1700000000.25;

class SSDPDeviceTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log under this test's folders
    SSDPDevice::setClockForTesting([this] { return clock_.load(); });
  }
  // The clock lambda captures this fixture, so it has to be taken out before the fixture is
  // destroyed; otherwise a record made later would read a dead clock_.
  void TearDown() override {
    SSDPDevice::setClockForTesting({});
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }
  static std::string property(const SSDPDevicePtr& device, const std::string& key) {
    return device->properties.get(key).value_or("<none>");
  }

  // Atomic, so code on another thread can read the clock while the test moves it.
  std::atomic<double> clock_{kStart};
};

// Matches the whole text, upper-case hex in groups of 8-4-4-4-12. A "uuid:" prefix or lower-case
// digits fail, which keeps a random identity distinct from one taken out of a USN.
bool isRandomUuid(const std::string& text) {
  static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_match(text, form);
}

TEST_F(SSDPDeviceTest, MakingARecordKeepsTheHeadersAndTakesTheIdentityFromTheUSN) {
  struct Case {
    const char* name;
    std::optional<std::string> usn;
    std::optional<std::string> uuid;  // absent: a random one
    bool logsError;
  };
  // An empty USN and an absent one both give a random identity, but only the empty one logs an
  // error: a header that is present and cannot be parsed is reported, a missing one is not.
  const Case cases[] = {
      {"root device", "uuid:1234-abcd::upnp:rootdevice", "uuid:1234-abcd", false},
      {"service type", "uuid:abc::urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:abc", false},
      {"bare uuid", "uuid:abc", "uuid:abc", false},
      {"parts are trimmed", "  uuid:abc \r\n:: upnp:rootdevice", "uuid:abc", false},
      {"uuid: anywhere in the first part", "x-uuid:abc::upnp:rootdevice", "x-uuid:abc", false},
      {"no uuid: prefix", "abc::upnp:rootdevice", std::nullopt, true},
      {"empty usn", "", std::nullopt, true},
      {"no usn", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The logger is closed before its file is removed, so each row searches only its own log lines
    // and an error from an earlier row cannot satisfy a later one.
    advancedLogger.shutdown();
    std::filesystem::remove(advancedLogger.logFilePath());  // a new file starts only with the next line
    SSDPHeaders headers{{"location", "http://198.18.0.2:49152/desc.xml"}, {"remoteHost", "198.18.0.2"}};
    // The key is left out altogether for an absent USN; storing "" instead would turn that row
    // into the empty case.
    if (c.usn) headers["usn"] = *c.usn;
    SSDPDeviceUpdates updates;
    auto device = SSDPDevice::make(headers);

    if (c.uuid) {
      EXPECT_EQ(device->uuid(), *c.uuid);
    } else {
      EXPECT_TRUE(isRandomUuid(device->uuid())) << device->uuid();
    }
    // Compares two booleans, so the row fails both when an expected error is missing and when an
    // unexpected one appears.
    EXPECT_EQ(log().find("can not parse UUID") != std::string::npos, c.logsError) << log();
    // The stored headers must equal the input plus aliveTime and nothing else. The USN therefore
    // stays untrimmed in the properties even where the identity was trimmed, and a random identity
    // is not written back as a property.
    auto expected = std::map<std::string, std::string>(headers);
    expected["aliveTime"] = Util::decimalText(kStart);
    EXPECT_EQ(device->properties.dictionary(), expected);
    // Making a record posts nothing; only later changes to it are announced.
    EXPECT_EQ(updates.total(), 0u);
  }
  // Two records without headers must not share an identity, or unrelated devices would be taken
  // for one.
  EXPECT_NE(SSDPDevice::make({})->uuid(), SSDPDevice::make({})->uuid());
}

// The one USN rule the record, the control point and the connection check tell devices apart by.
TEST(SSDPDeviceUsnTest, TheIdentityIsTheFirstPartWhenItHoldsUuid) {
  struct Case {
    const char* name;
    std::string usn;
    std::optional<std::string> uuid;
  };
  // The text is split at "::", each part is trimmed and blank parts are dropped; the first one
  // left counts only if it contains "uuid:" in lower case. For " :: ::uuid:abc::upnp:rootdevice"
  // the two blanks go and "uuid:abc" is the answer. For "upnp:rootdevice::uuid:abc" the first part
  // has no "uuid:", so there is no answer, and later parts are not tried.
  const Case cases[] = {
      {"root device", "uuid:1234-abcd::upnp:rootdevice", "uuid:1234-abcd"},
      {"device type", "uuid:abc::urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:abc"},
      {"service type", "uuid:abc::urn:schemas-upnp-org:service:AVTransport:1", "uuid:abc"},
      {"bare uuid", "uuid:abc", "uuid:abc"},
      {"parts are trimmed", "  uuid:abc \r\n:: upnp:rootdevice", "uuid:abc"},
      {"blank parts before it are skipped", " :: ::uuid:abc::upnp:rootdevice", "uuid:abc"},
      {"uuid: anywhere in the first part", "x-uuid:abc::upnp:rootdevice", "x-uuid:abc"},
      {"a single colon does not split", "uuid:abc:upnp:rootdevice", "uuid:abc:upnp:rootdevice"},
      {"no uuid: prefix", "abc::upnp:rootdevice", std::nullopt},
      {"uuid: only in a later part", "upnp:rootdevice::uuid:abc", std::nullopt},
      {"upper-case prefix", "UUID:abc::upnp:rootdevice", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", " \t ", std::nullopt},
      {"separators only", "::::", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so an unusable USN must give no value; an empty string would fail.
    EXPECT_EQ(SSDPDevice::uuidOfUsn(c.usn), c.uuid);
  }
}

// Every combination of message kind, described or not, and a bye-bye before.
TEST_F(SSDPDeviceTest, UpdateStoresTheMessageAndPostsOnlyWhatObserversNeed) {
  struct Case {
    std::optional<std::string> nts;  // absent: an answer to a search
    bool described;
    bool wasGone;
    bool posts;
    bool storesHeaders;
    // Null here and in the next field means the property keeps the value it had before the
    // message.
    const char* nts_after;
    const char* update_after;
  };
  const std::string alive = "ssdp:alive", byebye = "ssdp:byebye", update = "ssdp:update", wrongCase = "ssdp:Alive";
  // An alive message or search answer posts unless the record is described and was not gone, so
  // routine repeats stay silent. A bye-bye posts only for a described record, and an update always
  // posts. "ssdp:Alive" shows that the kind is matched by exact case: it neither posts nor stores
  // its headers.
  const Case cases[] = {
      {alive, false, false, true, true, "ssdp:alive", "alive"},
      {alive, false, true, true, true, "ssdp:alive", "alive"},
      {alive, true, false, false, true, "ssdp:alive", "alive"},
      {alive, true, true, true, true, "ssdp:alive", "alive"},
      {std::nullopt, false, false, true, true, "ssdp:alive", "alive"},
      {std::nullopt, false, true, true, true, "ssdp:alive", "alive"},
      {std::nullopt, true, false, false, true, "ssdp:alive", "alive"},
      {std::nullopt, true, true, true, true, "ssdp:alive", "alive"},
      {byebye, false, false, false, false, "ssdp:byebye", "byebye"},
      {byebye, false, true, false, false, "ssdp:byebye", "byebye"},
      {byebye, true, false, true, false, "ssdp:byebye", "byebye"},
      {byebye, true, true, true, false, "ssdp:byebye", "byebye"},
      {update, false, false, true, true, "ssdp:update", "update"},
      {update, false, true, true, true, "ssdp:update", "update"},
      {update, true, false, true, true, "ssdp:update", "update"},
      {update, true, true, true, true, "ssdp:update", "update"},
      {wrongCase, false, false, false, false, nullptr, nullptr},
      {wrongCase, false, true, false, false, nullptr, nullptr},
      {wrongCase, true, false, false, false, nullptr, nullptr},
      {wrongCase, true, true, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nts.value_or("search answer") + (c.described ? ", described" : ", not described") +
                 (c.wasGone ? ", after bye-bye" : ""));
    // The previous row left the clock 42.5 seconds ahead, so it is set back before the record
    // takes its first aliveTime.
    clock_ = kStart;
    // A record counts as gone through its stored "nts", so a bye-bye is simulated by making the
    // record with that header.
    const std::string before = c.wasGone ? "ssdp:byebye" : "ssdp:alive";
    auto device = SSDPDevice::make({{"usn", "uuid:a::upnp:rootdevice"}, {"nts", before}, {"location", "http://old/"}});
    // The setter takes the value first and the key second: this stores "earlier" under "update", a
    // marker that shows whether the message overwrote it.
    device->properties.set("earlier", "update");
    // Having a deviceType is what makes a record described; no description is fetched here.
    if (c.described) device->properties.set("urn:schemas-upnp-org:device:MediaRenderer:1", "deviceType");
    // Neither the record nor the message names a remoteHost, so the sender's address plays no part
    // in these rows.
    SSDPHeaders message{{"usn", "uuid:a::upnp:rootdevice"}, {"location", "http://new/"}, {"x-extra", "1"}};
    if (c.nts) message["nts"] = *c.nts;

    clock_ = kStart + 42.5;
    SSDPDeviceUpdates updates;
    device->update(message);

    EXPECT_EQ(updates.count(device), c.posts ? 1u : 0u);
    // The total must equal this record's count, so a post for another record fails the row too.
    EXPECT_EQ(updates.total(), updates.count(device));
    // The alive time moves to 1700000042.75 for all kinds, including a bye-bye and the
    // unrecognised "ssdp:Alive" whose headers are dropped.
    EXPECT_EQ(property(device, "aliveTime"), Util::decimalText(kStart + 42.5));
    EXPECT_EQ(property(device, "nts"), c.nts_after ? c.nts_after : before);
    EXPECT_EQ(property(device, "update"), c.update_after ? c.update_after : "earlier");
    // A new location is weighed before it is taken (its description read first): never stored as is.
    EXPECT_EQ(property(device, "location"), "http://old/");
    // "x-extra" stands for ordinary headers: a bye-bye changes nts and update but must not bring
    // in the rest of its message.
    EXPECT_EQ(device->properties.contains("x-extra"), c.storesHeaders);
  }
}

// Anyone on the network can send an announcement with a known UUID: only the host that has the
// record (the sender it heard, or the host of its location) changes it. A LOCATION that the record
// keeps moved to its sender's address is no new location.
TEST_F(SSDPDeviceTest, OnlyTheDevicesOwnHostChangesItsRecord) {
  struct Case {
    const char* name;
    std::string sender;
    std::string location;
    std::optional<std::string> nts;
    bool taken;
  };
  const std::string stored = "http://198.18.0.2:49152/desc.xml";
  const Case cases[] = {
      {"its own host", "198.18.0.7", stored, "ssdp:alive", true},
      {"its own host answering a search", "198.18.0.7", stored, std::nullopt, true},
      {"the host of its location", "198.18.0.2", stored, "ssdp:update", true},
      {"the host of its location, naming the address it had to be moved from", "198.18.0.2",
       "http://10.9.9.9:49152/desc.xml", "ssdp:alive", true},
      {"another host, the same location", "198.18.0.9", stored, "ssdp:alive", false},
      {"another host answering a search", "198.18.0.9", stored, std::nullopt, false},
      {"another host's update", "198.18.0.9", stored, "ssdp:update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_ = kStart;
    // A device with two addresses: it sends from 198.18.0.7 and serves its description on 198.18.0.2.
    auto device = SSDPDevice::make({{"usn", "uuid:a::upnp:rootdevice"},
                                    {"nts", "ssdp:alive"},
                                    {"location", stored},
                                    {"remoteHost", "198.18.0.7"},
                                    {"localHost", "198.18.0.1"}});
    // With a description and no bye-bye before, an accepted alive message stays silent. That is
    // why only the accepted update is expected to post below.
    device->properties.set("urn:schemas-upnp-org:device:MediaRenderer:1", "deviceType");
    SSDPHeaders message{{"usn", "uuid:a::upnp:rootdevice"}, {"location", c.location}, {"remoteHost", c.sender},
                        {"localHost", "198.18.0.1"},        {"server", "Maker/2"},    {"x-extra", "1"}};
    if (c.nts) message["nts"] = *c.nts;
    clock_ = kStart + 10;
    SSDPDeviceUpdates updates;
    device->update(message);

    // A refused message must not even refresh the alive time; otherwise another host could keep a
    // vanished device listed.
    EXPECT_EQ(property(device, "aliveTime"), Util::decimalText(c.taken ? kStart + 10 : kStart));
    EXPECT_EQ(device->properties.contains("x-extra"), c.taken);
    EXPECT_EQ(property(device, "remoteHost"), c.taken ? c.sender : "198.18.0.7");
    EXPECT_FALSE(device->isWeighingLocation());
    EXPECT_EQ(updates.count(device), c.taken && c.nts == "ssdp:update" ? 1u : 0u);
    // The refusal is logged exactly when the message is refused, so an accepted message must leave
    // no such line.
    EXPECT_EQ(log().find("not taken") == std::string::npos, c.taken) << log();
    // Cleared at the end of the row, so the next row does not find this row's refusal.
    advancedLogger.shutdown();
    std::filesystem::remove(advancedLogger.logFilePath());
  }
}

TEST_F(SSDPDeviceTest, DiscoveryAcceptsRootAnnouncementsOfServersItCanUse) {
  struct Case {
    const char* name;
    SSDPHeaders headers;
    bool root;
    bool excluded;
    std::optional<std::string> announced;
  };
  // A root announcement is recognised by NT, ST or the USN, in exact case, or by a Hearthbox
  // server whatever its NT. An identity is announced only if the message is such an announcement,
  // its USN holds a uuid and its server is not excluded. An excluded server counts as excluded
  // only when a USN is present, as the COT row without one shows.
  const Case cases[] = {
      {"empty", {}, false, false, std::nullopt},
      {"root NT", {{"nt", "upnp:rootdevice"}, {"usn", "uuid:a::upnp:rootdevice"}}, true, false, "uuid:a"},
      {"root ST", {{"st", "upnp:rootdevice"}, {"usn", "uuid:a"}}, true, false, "uuid:a"},
      {"root only in USN", {{"nt", "urn:x"}, {"usn", "uuid:a::upnp:rootdevice"}}, true, false, "uuid:a"},
      {"device type only",
       {{"nt", "urn:schemas-upnp-org:device:MediaRenderer:1"}, {"usn", "uuid:a"}},
       false,
       false,
       std::nullopt},
      {"other letter case", {{"nt", "UPNP:ROOTDEVICE"}, {"usn", "uuid:a"}}, false, false, std::nullopt},
      {"hearthbox server, any NT", {{"nt", "urn:x"}, {"server", "Linux/5 Kelo-Hearthbox/2.1"}}, true, false,
       std::nullopt},
      {"hearthbox server with a USN",
       {{"nt", "urn:x"}, {"usn", "uuid:h"}, {"server", "Linux/5 Kelo-Hearthbox/2.1"}},
       true,
       false,
       "uuid:h"},
      {"MicroStack root device",
       {{"nt", "upnp:rootdevice"}, {"usn", "uuid:a::upnp:rootdevice"}, {"server", "WINDOWS, UPnP/1.0, MicroStack/1.0.4"}},
       true, true, std::nullopt},
      {"COT server", {{"st", "upnp:rootdevice"}, {"usn", "uuid:a"}, {"server", "Linux COT/1.0 UPnP/1.0"}}, true, true,
       std::nullopt},
      {"excluded server without USN", {{"nt", "upnp:rootdevice"}, {"server", "COT/1.0"}}, true, false, std::nullopt},
      {"root USN without a uuid", {{"nt", "upnp:rootdevice"}, {"usn", "upnp:rootdevice"}}, true, false, std::nullopt},
      {"lower-case MicroStack", {{"usn", "uuid:a"}, {"server", "windows, UPnP/1.0, MicroStack/1.0"}}, false, false,
       std::nullopt},
      {"USN without server", {{"usn", "uuid:a"}}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SSDPDevice::isRootDeviceAnnouncement(c.headers), c.root);
    EXPECT_EQ(SSDPDevice::isExcludedServer(c.headers), c.excluded);
    EXPECT_EQ(SSDPDevice::announcedUuid(c.headers), c.announced);
  }
  // The farewell value is matched in any letter case, unlike the root device text above, and only
  // under "nts"; the same value under "nt" means nothing.
  EXPECT_TRUE(SSDPDevice::isFarewell({{"nts", "SSDP:BYEBYE"}}));
  EXPECT_FALSE(SSDPDevice::isFarewell({{"nts", "ssdp:alive"}}));
  EXPECT_FALSE(SSDPDevice::isFarewell({{"nt", "ssdp:byebye"}}));
}

TEST_F(SSDPDeviceTest, DLNAServersAreMediaServersOtherThanHearthbox) {
  struct Case {
    const char* name;
    SSDPHeaders properties;
    bool dlnaServer;
  };
  const std::string mediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
  // Any MediaServer version counts, but a record without a deviceType never does, whatever its
  // server text suggests. The Hearthbox name is matched by case in modelName, so "kelo hearthbox"
  // is still an ordinary server.
  const Case cases[] = {
      {"media server", {{"deviceType", mediaServer}}, true},
      {"version 4", {{"deviceType", "urn:schemas-upnp-org:device:MediaServer:4"}}, true},
      {"renderer", {{"deviceType", "urn:schemas-upnp-org:device:MediaRenderer:1"}}, false},
      {"not described", {{"server", "Linux UPnP/1.0 minidlna/1.3"}}, false},
      {"hearthbox by server", {{"deviceType", mediaServer}, {"server", "Win Kelo-Hearthbox/3"}}, false},
      {"hearthbox by model", {{"deviceType", mediaServer}, {"modelName", "Kelo Hearthbox PC"}}, false},
      {"hearthbox in other case", {{"deviceType", mediaServer}, {"modelName", "kelo hearthbox"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = SSDPDevice::make({{"usn", "uuid:a"}});
    // The map yields key then value while the setter wants value then key, hence the swapped
    // arguments.
    for (const auto& [key, value] : c.properties) device->properties.set(value, key);
    EXPECT_EQ(device->isDLNAServer(), c.dlnaServer);
  }
}

TEST_F(SSDPDeviceTest, DeviceKindFollowsTheFirstMatchingProperty) {
  struct Case {
    const char* name;
    SSDPHeaders properties;
    const char* key;
  };
  // The deviceType is looked at before the server, and the server before the friendly name; a
  // property that matches nothing passes the choice on. "TV" needs upper case, while viera,
  // bravia, router and hearthbox match in any case. Receiver has to be tested before plain
  // hearthbox, or "Kelo Hearthbox Receiver/1" would get the HBX key. The Hearthbox names count in
  // server and modelDescription, not in friendlyName or modelName.
  const Case cases[] = {
      {"nothing known", {}, "Info_unknown_enable"},
      {"gateway", {{"deviceType", "urn:schemas-upnp-org:device:InternetGatewayDevice:1"}, {"server", "Windows"}},
       "Info_router_enable"},
      {"Wi-Fi alliance device", {{"deviceType", "urn:schemas-wifialliance-org:device:WFADevice:1"}}, "Info_router_enable"},
      {"windows beats a TV name", {{"server", "Microsoft-Windows/10.0 UPnP/1.0"}, {"friendlyName", "Living TV"}},
       "Info_pc_enable"},
      {"TV in server", {{"server", "Linux/4 UPnP/1.0 TV/2"}}, "Info_tv_enable"},
      {"viera in server", {{"server", "Panasonic-viera/1"}}, "Info_tv_enable"},
      {"bravia in server", {{"server", "Sony-Bravia/1"}}, "Info_tv_enable"},
      {"hearthbox receiver server", {{"server", "Kelo Hearthbox Receiver/1"}}, "Info_mobile_enable"},
      {"hearthbox server", {{"server", "Kelo-HEARTHBOX/2"}}, "Info_HBX_enable"},
      {"router server", {{"server", "ACME Router/1"}}, "Info_router_enable"},
      {"server that says nothing falls through", {{"server", "Linux/5 UPnP/1.0"}, {"friendlyName", "Bedroom TV"}},
       "Info_tv_enable"},
      {"friendly name in lower case", {{"friendlyName", "living room tv"}}, "Info_unknown_enable"},
      {"bravia friendly name", {{"friendlyName", "kd-55 bravia"}}, "Info_tv_enable"},
      {"router friendly name", {{"friendlyName", "My ROUTER"}}, "Info_router_enable"},
      {"model description TV", {{"modelDescription", "Smart TV"}}, "Info_tv_enable"},
      {"model description receiver", {{"modelDescription", "hearthbox receiver app"}}, "Info_mobile_enable"},
      {"model description hearthbox", {{"modelDescription", "Hearthbox media server"}}, "Info_HBX_enable"},
      {"receiver wins only in its group", {{"friendlyName", "Hearthbox Receiver"}}, "Info_unknown_enable"},
      {"model name viera", {{"modelName", "VIERA ST60"}}, "Info_tv_enable"},
      {"model name router", {{"modelName", "Router X"}}, "Info_router_enable"},
      {"model name hearthbox is not looked at", {{"modelName", "Hearthbox"}}, "Info_unknown_enable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = SSDPDevice::make({{"usn", "uuid:a"}});
    for (const auto& [key, value] : c.properties) device->properties.set(value, key);
    EXPECT_EQ(device->deviceKindInfoKey(), c.key);
  }
}

TEST_F(SSDPDeviceTest, DisplayNameIsTheFirstNonEmptyName) {
  struct Case {
    const char* name;
    SSDPHeaders properties;
    std::string displayName;
  };
  // Looked up rather than written out, so the test holds in whatever language the strings are
  // loaded.
  const std::string unknown = localizedString("check_details_not_identified");
  // An empty name is passed over like a missing one: "" followed by "Model 7" shows "Model 7", and
  // three empty names end at the fallback text.
  const Case cases[] = {
      {"friendly name first", {{"friendlyName", "Kitchen"}, {"modelName", "M"}, {"modelDescription", "D"}}, "Kitchen"},
      {"empty friendly name", {{"friendlyName", ""}, {"modelName", "Model 7"}}, "Model 7"},
      {"only a description", {{"modelDescription", "Renderer"}}, "Renderer"},
      {"nothing", {}, unknown},
      {"all empty", {{"friendlyName", ""}, {"modelName", ""}, {"modelDescription", ""}}, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = SSDPDevice::make({{"usn", "uuid:a"}});
    for (const auto& [key, value] : c.properties) device->properties.set(value, key);
    EXPECT_EQ(device->displayName(), c.displayName);
  }
}

TEST_F(SSDPDeviceTest, ProtocolInfoAnswersAreStoredAndAFaultKeepsTheEarlierLists) {
  auto device = SSDPDevice::make({{"usn", "uuid:a"}});
  SSDPDeviceUpdates updates;

  SSDPDevice::handleProtocolInfo({{"Source", ""}, {"Sink", "http-get:*:video/mp4:*"}}, device);
  EXPECT_EQ(property(device, "Sink"), "http-get:*:video/mp4:*");
  EXPECT_EQ(property(device, "Source"), "");
  EXPECT_EQ(property(device, "updateInfo"), "protocolInfo");
  EXPECT_EQ(updates.count(device), 1u);

  // A fault carries no lists, so the Sink from the first answer has to survive it. Of the fault
  // itself only "error" is kept; the code is dropped.
  SSDPDevice::handleProtocolInfo({{"error", "UPnPError"}, {"errorCode", "401"}}, device);
  EXPECT_EQ(property(device, "error"), "UPnPError");
  EXPECT_EQ(property(device, "updateInfo"), "protocolInfoError");
  EXPECT_EQ(property(device, "Sink"), "http-get:*:video/mp4:*");
  EXPECT_FALSE(device->properties.contains("errorCode"));
  EXPECT_EQ(updates.count(device), 2u);

  // A later success clears the failure.
  SSDPDevice::handleProtocolInfo({{"Sink", "http-get:*:audio/mpeg:*"}}, device);
  EXPECT_FALSE(device->properties.contains("error"));
  EXPECT_EQ(property(device, "Sink"), "http-get:*:audio/mpeg:*");
  EXPECT_EQ(property(device, "updateInfo"), "protocolInfo");
  // The observer lives through all three calls, so the count is cumulative: each answer posts
  // once, the fault included.
  EXPECT_EQ(updates.count(device), 3u);
}

}  // namespace
