#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace display {

// The bus a desktop service is spoken to on: a private connection to `address` when one is given
// (tests run a bus of their own), under a name that begins with `prefix` and is unique in the
// process, so that closing it never closes another's connection; otherwise the standard bus
// `standard`. `name` receives the private connection's name, for disconnectFromBus (empty for a
// standard bus, which is never closed). Called on the main thread.
QDBusConnection openBusConnection(const std::optional<QString>& address, QDBusConnection::BusType standard,
                                  const QString& prefix, QString& name);

}  // namespace display
