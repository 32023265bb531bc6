#include "platform/display/DBusScreenSaverInhibitor.h"

#include "platform/display/BusConnection.h"
#include "platform/ui/UiLog.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace display {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kApplicationName = QStringLiteral("BeamoraPRO");
const QString kReason = QStringLiteral("Playing media");

}  // namespace

struct DBusScreenSaverInhibitor::State {
  std::optional<QString> address;  // none: the session bus
  QString connectionName;
  std::optional<QDBusConnection> connection;
  bool unusable = false;    // no bus or no service: said once, never tried again
  bool wanted = false;      // what the idle timer asks for
  bool requesting = false;  // an Inhibit call is on its way
  std::optional<uint> cookie;
  // Declared last, destroyed first: the pending calls' watchers die with it, so no answer
  // arrives at a state being torn down.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();

  QDBusConnection* bus() {
    if (unusable) return nullptr;
    if (!connection) {
      connection =
          openBusConnection(address, QDBusConnection::SessionBus, QStringLiteral("bma-screensaver"), connectionName);
      if (!connection->isConnected()) {
        giveUp("no D-Bus session bus (" + connection->lastError().message().toStdString() + ")");
        return nullptr;
      }
    }
    return &*connection;
  }

  void giveUp(const std::string& why) {
    unusable = true;
    ui::detail::logWarning("screen saver stays as the desktop sets it: " + why);
  }

  void call(const QString& method, const QList<QVariant>& arguments, bool wantsAnswer) {
    QDBusConnection* connection = bus();
    if (!connection) return;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    if (!wantsAnswer) {
      connection->send(message);
      return;
    }
    requesting = true;
    auto* watcher = new QDBusPendingCallWatcher(connection->asyncCall(message), context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context.get(),
                     [this](QDBusPendingCallWatcher* finished) {
                       finished->deleteLater();
                       inhibitAnswered(*finished);
                     });
  }

  void inhibitAnswered(const QDBusPendingCall& call) {
    requesting = false;
    QDBusPendingReply<uint> reply = call;
    if (reply.isError()) {
      giveUp("Inhibit failed (" + reply.error().name().toStdString() + ": " + reply.error().message().toStdString() +
             ")");
      return;
    }
    cookie = reply.value();
    // The idle timer came back on while the call was on its way.
    if (!wanted) release();
  }

  void request() {
    if (cookie || requesting) return;
    call(QStringLiteral("Inhibit"), {kApplicationName, kReason}, true);
  }

  void release() {
    if (!cookie) return;
    const uint held = *std::exchange(cookie, std::nullopt);
    call(QStringLiteral("UnInhibit"), {held}, false);
  }
};

DBusScreenSaverInhibitor::DBusScreenSaverInhibitor() : state_(std::make_unique<State>()) {}

DBusScreenSaverInhibitor::DBusScreenSaverInhibitor(std::string busAddress) : DBusScreenSaverInhibitor() {
  state_->address = QString::fromStdString(busAddress);
}

DBusScreenSaverInhibitor::~DBusScreenSaverInhibitor() {
  state_->wanted = false;
  state_->release();
  if (state_->connection && state_->address) {
    // Closing our own connection ends whatever the service still holds for it.
    state_->connection.reset();
    QDBusConnection::disconnectFromBus(state_->connectionName);
  }
}

void DBusScreenSaverInhibitor::inhibit() {
  state_->wanted = true;
  state_->request();
}

void DBusScreenSaverInhibitor::uninhibit() {
  state_->wanted = false;
  state_->release();
}

bool DBusScreenSaverInhibitor::isInhibiting() const {
  return state_->cookie.has_value();
}

}  // namespace display
