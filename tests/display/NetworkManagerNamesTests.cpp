/*
 * Looks up Wi-Fi names over a private bus on which a fake NetworkManager answers, and counts its
 * calls to see whether an answer is reused. The fake runs in a thread of its own, because a lookup
 * blocks the test's thread. It links an interface name, a device path and an access point path by
 * one number, the entry's place in the map. The bus must exist before the service starts, and the
 * service must be ready before the first lookup.
 */
#include "platform/display/NetworkManagerNames.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"
#include "tests/display/PrivateBus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

using displaytest::PrivateBus;

const QString kDevices = QStringLiteral("/org/freedesktop/NetworkManager/Devices/");
const QString kAccessPoints = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/");

// The defaults describe a Wi-Fi device that is not connected. The SSID is held as bytes, since it
// need not be valid text.
struct FakeDevice {
  uint type = 2;                   // 2: Wi-Fi, 1: Ethernet
  std::optional<QByteArray> ssid;  // the active access point's; none: not connected
};

// NetworkManager as far as network names go: a device per interface name, its type, its active
// access point and that point's SSID. Answers in its own thread (the names are asked with
// blocking calls), and counts the calls it answers.
class FakeNetworkManager : public QDBusVirtualObject {
 public:
  explicit FakeNetworkManager(std::map<QString, FakeDevice> devices) : devices_(std::move(devices)) {}

  QString introspect(const QString&) const override { return {}; }
  // Returning true tells Qt that a reply has been sent; false leaves it to Qt to answer with an
  // error. The call is counted before either, so refused calls count too.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    ++calls;
    const QList<QVariant> arguments = message.arguments();
    if (message.member() == QStringLiteral("GetDeviceByIpIface") && arguments.size() == 1) {
      const auto device = index(arguments[0].toString());
      if (!device) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.NetworkManager.UnknownDevice"),
                                                 QStringLiteral("No such device")));
      } else {
        // The map is sorted by name, so with eth0, wlan0, wlan1 and wlan2 the device of wlan0 gets
        // a path ending in 1.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kDevices + QString::number(*device)))));
      }
      return true;
    }
    // Get takes an interface and a property name; just the property is looked at.
    if (message.member() != QStringLiteral("Get") || arguments.size() != 2) return false;
    const QString path = message.path();
    const QString property = arguments[1].toString();
    const bool onDevice = path.startsWith(kDevices);
    // The last part of the path is the number: ".../Devices/3" gives 3.
    const int number = path.section(QLatin1Char('/'), -1).toInt();
    const FakeDevice* device = nullptr;
    int at = 0;
    // Walks the map in the same order as index(), which is what makes the numbers agree. A number
    // beyond the end leaves the pointer null.
    for (const auto& [name, entry] : devices_) {
      if (at++ == number) device = &entry;
    }
    QVariant value;
    if (device && onDevice && property == QStringLiteral("DeviceType")) value = QVariant::fromValue(device->type);
    if (device && onDevice && property == QStringLiteral("ActiveAccessPoint")) {
      // "/" is the D-Bus way of saying that there is no such object. Otherwise the access point
      // takes its device's number, so its SSID can be found later without another table.
      value = QVariant::fromValue(
          QDBusObjectPath(device->ssid ? kAccessPoints + QString::number(number) : QStringLiteral("/")));
    }
    if (device && !onDevice && property == QStringLiteral("Ssid") && device->ssid) value = *device->ssid;
    // Still unset for an unknown number, an unknown property or an SSID that is not there; all
    // three get the same error.
    if (!value.isValid()) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), property));
    } else {
      // The reply to Get is declared as a variant, so the value needs this extra wrapping to have
      // the right type on the bus.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }
    return true;
  }

  // Written in the service's thread and read from the test's.
  std::atomic<int> calls{0};

 private:
  std::optional<int> index(const QString& name) const {
    int at = 0;
    for (const auto& [known, device] : devices_) {
      if (known == name) return at;
      ++at;
    }
    return std::nullopt;
  }

  std::map<QString, FakeDevice> devices_;
};

// The fake service on the private bus, in a thread of its own with its own connection.
class ServiceThread : public QThread {
 public:
  ServiceThread(std::string address, std::map<QString, FakeDevice> devices)
      : address_(QString::fromStdString(std::move(address))), devices_(std::move(devices)) {}
  // quit() ends exec() in run(), and wait() lets run() finish its cleanup before the members it
  // uses are destroyed.
  ~ServiceThread() override {
    quit();
    wait();
  }

  bool waitUntilReady() {
    // At most 500 times 10 ms, so 5 s. A failed registration never sets the flag and takes the
    // full time.
    for (int i = 0; i < 500 && !ready_; ++i) QThread::msleep(10);
    return ready_;
  }
  int calls() const {
    // Null until run() has made the service and again once it ends, which reads as no calls.
    FakeNetworkManager* service = service_.load();
    return service ? service->calls.load() : 0;
  }

 protected:
  // The service is created here rather than in the constructor, so that it belongs to this thread
  // and its messages are handled by exec() below. The inner block ends the service and the local
  // connection before the connection is closed by name.
  void run() override {
    {
      auto connection = QDBusConnection::connectToBus(address_, QStringLiteral("fake-networkmanager"));
      FakeNetworkManager service(devices_);
      service_ = &service;
      // SubPath sends calls for every path below this one to the same object, so devices and
      // access points need no registration of their own.
      const bool registered = connection.registerService(QStringLiteral("org.freedesktop.NetworkManager")) &&
                              connection.registerVirtualObject(QStringLiteral("/org/freedesktop/NetworkManager"),
                                                               &service, QDBusConnection::SubPath);
      // Set after both registrations, so a waiting test cannot ask too early.
      ready_ = registered;
      if (registered) exec();
      // Has to come before the block ends, or the connection would keep a pointer to a destroyed
      // object.
      connection.unregisterObject(QStringLiteral("/org/freedesktop/NetworkManager"), QDBusConnection::UnregisterTree);
      service_ = nullptr;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-networkmanager"));
  }

 private:
  QString address_;
  std::map<QString, FakeDevice> devices_;
  std::atomic<bool> ready_{false};
  std::atomic<FakeNetworkManager*> service_{nullptr};
};

TEST(NetworkManagerNames, TheWifiNameOfAnInterfaceAndNothingForOthers) {
  ASSERT_NE(QCoreApplication::instance(), nullptr) << "the window tests' application object";
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  // The SSID of wlan2 is 7 bytes: a control character, "Caf", two bytes for é and a newline. The
  // expected "Café" shows that the control characters are dropped. The literal is split after \x01
  // because C, a and f would be read as further hex digits.
  ServiceThread service(bus.address(), {
                                           {QStringLiteral("wlan0"), {2, QByteArray("Home Net")}},
                                           {QStringLiteral("wlan1"), {2, std::nullopt}},
                                           {QStringLiteral("eth0"), {1, std::nullopt}},
                                           {QStringLiteral("wlan2"), {2, QByteArray("\x01" "Caf\xc3\xa9" "\n", 7)}},
                                       });
  service.start();
  ASSERT_TRUE(service.waitUntilReady());

  display::NetworkManagerNames names(bus.address());
  struct Case {
    const char* interfaceName;
    std::optional<std::string> expected;
  };
  // The empty results have different causes: wlan1 has no access point, eth0 is not Wi-Fi, and
  // veth9 is unknown to the service and gets an error.
  for (const Case& c : {Case{"wlan0", "Home Net"}, Case{"wlan1", std::nullopt}, Case{"eth0", std::nullopt},
                        Case{"wlan2", "Café"}, Case{"veth9", std::nullopt}}) {
    SCOPED_TRACE(c.interfaceName);
    EXPECT_EQ(names.wifiNetworkName(c.interfaceName), c.expected);
  }
  // A list that redraws asks the service once within the answers' lifetime.
  const int calls = service.calls();
  EXPECT_EQ(names.wifiNetworkName("wlan0"), "Home Net");
  // An unchanged count proves that the name was remembered, even though other interfaces were
  // asked about in between.
  EXPECT_EQ(service.calls(), calls);
}

// The bus works but nobody owns the service's name, so the failed calls must end as no name. A
// second interface shows that this holds after the first failure too.
TEST(NetworkManagerNames, WithoutTheServiceNobodyKnowsAName) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  display::NetworkManagerNames names(bus.address());
  EXPECT_EQ(names.wifiNetworkName("wlan0"), std::nullopt);
  EXPECT_EQ(names.wifiNetworkName("wlan1"), std::nullopt);
}

}  // namespace
