/*
 * Tests the screen saver inhibitor against a fake service on a private message bus. The inhibitor
 * sends Inhibit, the fake answers with a cookie, and the same cookie must come back in UnInhibit.
 * Client and service share this process and its Qt event loop, so calls and answers move only
 * while runEventsUntil() runs; between those runs a test can act while a call is still on its way.
 * The fixture collects log lines, through which failures are seen.
 */
#include "platform/display/DBusScreenSaverInhibitor.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"
#include "tests/display/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

using displaytest::PrivateBus;
using displaytest::runEventsUntil;

// The desktop's screen saver service as far as inhibition goes: answers Inhibit with a new
// cookie and records every call.
class FakeScreenSaver : public QDBusVirtualObject {
 public:
  // Qt requires this override; the fake offers no description of itself.
  QString introspect(const QString&) const override { return {}; }
  // Returning false tells Qt that the message was not handled, and the caller then gets an error
  // reply.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QStringLiteral("org.freedesktop.ScreenSaver")) return false;
    const QList<QVariant> arguments = message.arguments();
    if (message.member() == QStringLiteral("Inhibit") && arguments.size() == 2) {
      // Each Inhibit uses up one number, so the recorded calls show which inhibition a later
      // UnInhibit ends.
      const uint cookie = nextCookie++;
      calls.push_back("Inhibit " + arguments[0].toString().toStdString() + " " + std::to_string(cookie));
      // The variant keeps the unsigned type, which decides the type of the reply's argument on the
      // bus.
      connection.send(message.createReply(QVariant::fromValue(cookie)));
      return true;
    }
    if (message.member() == QStringLiteral("UnInhibit") && arguments.size() == 1) {
      calls.push_back("UnInhibit " + std::to_string(arguments[0].toUInt()));
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
  std::vector<std::string> calls;
  uint nextCookie = 7;
};

class DBusScreenSaverInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QCoreApplication::instance(), nullptr) << "the window tests' application object";
    // The handler captures this fixture, so TearDown must remove it before the fixture is
    // destroyed.
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { logged_.emplace_back(line); });
  }
  void TearDown() override {
    foundation::setLogHandler(nullptr);
    if (serving_) {
      // Constructing by name picks up the connection that serve() opened; it does not make a new
      // one.
      QDBusConnection service(serviceName_);
      service.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
      QDBusConnection::disconnectFromBus(serviceName_);
    }
  }
  // Offers the fake service on `address`.
  void serve(const std::string& address) {
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), serviceName_);
    ASSERT_TRUE(service.isConnected());
    // Set as soon as the connection exists, so TearDown also closes it when one of the
    // registrations below fails.
    serving_ = true;
    // The object goes up before the name is claimed, so a caller that finds the service also finds
    // its object.
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver_));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  }

  const QString serviceName_ = QStringLiteral("fake-screensaver");
  bool serving_ = false;
  FakeScreenSaver screenSaver_;
  std::vector<std::string> logged_;
};

TEST_F(DBusScreenSaverInhibitorTest, InhibitsWhileAskedAndUndoesALateAnswer) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
  serve(bus.address());
  auto& calls = screenSaver_.calls;
  display::DBusScreenSaverInhibitor inhibitor(bus.address());

  inhibitor.inhibit();
  inhibitor.inhibit();  // one inhibition at a time
  // Inhibiting is true only once the cookie has arrived, not when the call is sent.
  ASSERT_TRUE(runEventsUntil([&] { return inhibitor.isInhibiting(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"Inhibit BeamoraPRO 7"}));
  inhibitor.uninhibit();
  // The state drops at once, without running events; the UnInhibit call itself is seen only after
  // the wait below.
  EXPECT_FALSE(inhibitor.isInhibiting());
  ASSERT_TRUE(runEventsUntil([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls.back(), "UnInhibit 7");

  // Back on before the service answered: the cookie is handed back as soon as it arrives.
  inhibitor.inhibit();
  // No cookie is known yet, so nothing can be undone now. Waiting for four calls covers both the
  // Inhibit and the UnInhibit that follows its answer.
  inhibitor.uninhibit();
  ASSERT_TRUE(runEventsUntil([&] { return calls.size() == 4; }));
  EXPECT_EQ(calls[2], "Inhibit BeamoraPRO 8");
  EXPECT_EQ(calls[3], "UnInhibit 8");
  EXPECT_FALSE(inhibitor.isInhibiting());

  // Off and on again while the call is on its way: the inhibition stays.
  inhibitor.inhibit();
  inhibitor.uninhibit();
  inhibitor.inhibit();
  ASSERT_TRUE(runEventsUntil([&] { return inhibitor.isInhibiting(); }));
  // Four calls came before, so these three requests added a single Inhibit and no UnInhibit.
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(DBusScreenSaverInhibitorTest, WithoutABusOrServiceItSaysSoOnceAndDoesNothing) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
  struct Case {
    const char* name;
    std::string address;
    const char* logged;  // part of the one line
  };
  // The first address cannot be connected to at all; the second reaches a working bus on which
  // nobody owns the service's name, so the call itself fails.
  const Case cases[] = {
      {"no bus", "unix:path=/nonexistent/bma-bus", "no D-Bus session bus"},
      {"a bus without the service", bus.address(), "Inhibit failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged_.clear();
    display::DBusScreenSaverInhibitor inhibitor(c.address);
    inhibitor.inhibit();
    ASSERT_TRUE(runEventsUntil([&] { return !logged_.empty(); }));
    // Asking again after the failure must not log a second time.
    inhibitor.uninhibit();
    inhibitor.inhibit();
    // The condition is never met, so events run for the whole limit and a late second line would
    // have time to show up.
    runEventsUntil([] { return false; }, 100);  // nothing more may come
    EXPECT_FALSE(inhibitor.isInhibiting());
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_NE(logged_[0].find(c.logged), std::string::npos) << logged_[0];
  }
}

}  // namespace
