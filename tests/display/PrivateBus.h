#pragma once

// For the tests of what the display layer says on D-Bus: a message bus of the test's own, so that
// nothing reaches the desktop's, and a way to wait for bus traffic.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>

namespace displaytest {

// Runs Qt's event loop (bus traffic is answered there) until `done`, for at most `milliseconds`.
inline bool runEventsUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// A dbus-daemon of the test's own, ended with the object.
class PrivateBus {
 public:
  PrivateBus() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) return;
    daemon_.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                            QStringLiteral("--address=unix:tmpdir=/tmp")});
    if (!daemon_.waitForStarted(5000)) return;
    QByteArray line;
    QDeadlineTimer deadline(5000);
    while (!line.contains('\n') && !deadline.hasExpired() && daemon_.waitForReadyRead(int(deadline.remainingTime()))) {
      line += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(line).trimmed().toStdString();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // Empty when no bus could be started.
  const std::string& address() const { return address_; }

 private:
  QProcess daemon_;
  std::string address_;
};

}  // namespace displaytest
