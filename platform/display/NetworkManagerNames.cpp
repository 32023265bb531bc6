#include "platform/display/NetworkManagerNames.h"

#include "platform/display/BusConnection.h"
#include "platform/ui/UiLog.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace display {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kWifiDeviceType = 2;  // NM_DEVICE_TYPE_WIFI
constexpr int kMaxSsidBytes = 32;    // the longest SSID 802.11 allows
// A machine has a handful of interfaces; names beyond these are asked again each time.
constexpr std::size_t kMaxCachedInterfaces = 16;

// An SSID is up to 32 arbitrary bytes: shown as UTF-8 (invalid bytes replaced), without control
// characters.
std::optional<std::string> readableSsid(const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes.left(kMaxSsidBytes));
  text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
  text = text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

}  // namespace

struct NetworkManagerNames::State {
  using Clock = std::chrono::steady_clock;
  struct Answer {
    std::optional<std::string> name;
    Clock::time_point at;
  };

  std::optional<QString> address;  // none: the system bus
  std::optional<QDBusConnection> connection;
  QString connectionName;
  bool unusable = false;  // no bus or no service: said once, not asked again
  std::map<std::string, Answer> answers;

  ~State() {
    if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
  }

  QDBusConnection* bus() {
    if (unusable) return nullptr;
    if (!connection) {
      connection =
          openBusConnection(address, QDBusConnection::SystemBus, QStringLiteral("bma-networkmanager"), connectionName);
      if (!connection->isConnected()) {
        giveUp("no D-Bus system bus (" + connection->lastError().message().toStdString() + ")");
        return nullptr;
      }
    }
    return &*connection;
  }

  void giveUp(const std::string& why) {
    unusable = true;
    ui::detail::logWarning("Wi-Fi network names are not known: " + why);
  }

  // The single value of a call's answer; absent after an error or a time-out.
  std::optional<QVariant> call(const QString& path, const QString& interface, const QString& method,
                               const QList<QVariant>& arguments) {
    QDBusConnection* connection = bus();
    if (!connection) return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection->call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      const QString error = reply.errorName();
      if (error == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
          error == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        giveUp("NetworkManager is not running");
      }
      return std::nullopt;
    }
    QVariant value = reply.arguments().front();
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
  }

  std::optional<QVariant> property(const QString& path, const QString& interface, const QString& name) {
    return call(path, kPropertiesInterface, QStringLiteral("Get"), {interface, name});
  }

  static std::optional<QString> objectPath(const std::optional<QVariant>& value) {
    if (!value || !value->canConvert<QDBusObjectPath>()) return std::nullopt;
    QString path = value->value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QStringLiteral("/")) return std::nullopt;
    return path;
  }

  std::optional<std::string> ask(const std::string& interfaceName) {
    const auto device = objectPath(call(kManagerPath, kManagerInterface, QStringLiteral("GetDeviceByIpIface"),
                                        {QString::fromStdString(interfaceName)}));
    if (!device) return std::nullopt;
    const auto type = property(*device, kDeviceInterface, QStringLiteral("DeviceType"));
    if (!type || type->toUInt() != kWifiDeviceType) return std::nullopt;
    const auto accessPoint = objectPath(property(*device, kWirelessInterface, QStringLiteral("ActiveAccessPoint")));
    if (!accessPoint) return std::nullopt;
    const auto ssid = property(*accessPoint, kAccessPointInterface, QStringLiteral("Ssid"));
    if (!ssid) return std::nullopt;
    QByteArray bytes;
    if (ssid->canConvert<QDBusArgument>()) {
      ssid->value<QDBusArgument>() >> bytes;
    } else {
      bytes = ssid->toByteArray();
    }
    return readableSsid(bytes);
  }
};

NetworkManagerNames::NetworkManagerNames() : state_(std::make_unique<State>()) {}

NetworkManagerNames::NetworkManagerNames(std::string busAddress) : state_(std::make_unique<State>()) {
  state_->address = QString::fromStdString(busAddress);
}

NetworkManagerNames::~NetworkManagerNames() = default;

std::optional<std::string> NetworkManagerNames::wifiNetworkName(const std::string& interfaceName) {
  const auto now = State::Clock::now();
  const auto lifetime = std::chrono::duration<double>(answerLifetimeSeconds);
  if (auto known = state_->answers.find(interfaceName);
      known != state_->answers.end() && now - known->second.at < lifetime) {
    return known->second.name;
  }
  std::optional<std::string> name = state_->ask(interfaceName);
  std::erase_if(state_->answers, [&](const auto& entry) { return now - entry.second.at >= lifetime; });
  if (state_->answers.size() < kMaxCachedInterfaces || state_->answers.count(interfaceName)) {
    state_->answers[interfaceName] = {name, now};
  }
  return name;
}

}  // namespace display
