/*
 * Hands out one of Qt's shared bus connections or opens a private one under a fresh name.
 */
#include "platform/display/BusConnection.h"

#include <atomic>

namespace display {

QDBusConnection openBusConnection(const std::optional<QString>& address, QDBusConnection::BusType standard,
                                  const QString& prefix, QString& name) {
  if (!address) {
    name.clear();
    return standard == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
  }
  // One counter serves all prefixes: "a" gives a-0, then "b" gives b-1.
  static std::atomic<int> next{0};
  name = QStringLiteral("%1-%2").arg(prefix).arg(next++);
  return QDBusConnection::connectToBus(*address, name);
}

}  // namespace display
