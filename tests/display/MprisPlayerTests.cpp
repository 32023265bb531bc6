/*
 * Changes a now-playing record and watches, from a separate connection that plays the desktop,
 * which signals the player sends, what its properties read back and which calls become app events.
 * Bus traffic is asynchronous and is handled in this thread, so the tests run the event loop until
 * a result shows. Where a bus is needed it is created first, because the desktop and the player
 * both connect to its address, and the test is skipped if that address is empty. The fixture owns
 * the record centre, the received signals and the log lines, and puts playing time on a virtual
 * clock.
 */
#include "platform/display/MprisPlayer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Image.h"
#include "platform/media/NowPlayingInfo.h"
#include "platform/ui/UiApplication.h"

#include <gtest/gtest.h>

#include "tests/display/DisplayTestHelpers.h"
#include "tests/display/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[maybe_unused]] const bool kHeadless = displaytest::useHeadlessQt();

namespace fs = std::filesystem;
using displaytest::PrivateBus;
using displaytest::runEventsUntil;

// Both the name a lone player is expected to take and the destination of the desktop's calls, so a
// call reaches nobody until the player has registered it.
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.BeamoraPRO");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

}  // namespace

// Readable failures.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// The desktop's side: signals the player sends, as they arrive.
class DesktopSignals : public QObject {
  Q_OBJECT
 public:
  // One entry per signal, in order of arrival. The tests wait on the size, so they clear the list
  // or count on from what is already there.
  std::vector<QVariantMap> changes;  // the changed properties of each PropertiesChanged
  std::vector<qlonglong> seeks;

 public slots:
  void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // The connection matches any interface whose properties change on this path; counting others
    // would upset the waits on the size.
    if (interface == kPlayer) changes.push_back(changed);
  }
  // Positions are in microseconds: 100 s arrives as 100'000'000.
  void seeked(qlonglong position) { seeks.push_back(position); }
};

namespace {

// Metadata arrives as a D-Bus argument inside variants: back to a map.
QVariantMap metadataOf(const QVariant& value) {
  // Qt leaves nested maps undecoded when they come off the bus. A value that is no map ends as an
  // empty one, so the lookups that follow fail their expectations instead of crashing.
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

// Buses and players are locals of the test bodies, so they are gone before TearDown runs, while
// the members here outlive them.
class MprisPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, which could not pump events
    // without the application object.
    ASSERT_NE(QCoreApplication::instance(), nullptr) << "the window tests' application object";
    // Time moves only by advance(), so an expected position can be stated exactly.
    dispatch::main().useVirtualClock();
    foundation::setLogHandler(
        [this](foundation::LogLevel, std::string_view, std::string_view line) { logged_.emplace_back(line); });
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to be dropped before the fixture is destroyed.
    foundation::setLogHandler(nullptr);
    // The application object is shared between tests, and a receiver added by one of them refers
    // to locals that no longer exist.
    ui::Application::shared().resetForTesting();
    // Qt keeps connections by name. Left in place, this one would be handed to the next test that
    // asks for the same name, still tied to the bus that has ended.
    if (desktopConnected_) QDBusConnection::disconnectFromBus(desktopName_);
    dispatch::main().useRealClock();
  }

  // The desktop's connection to `address`, listening to the player's signals.
  QDBusConnection desktop(const std::string& address) {
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(address), desktopName_);
    desktopConnected_ = connection.isConnected();
    EXPECT_TRUE(desktopConnected_);
    // The empty service name accepts any sender, as the player has no name on the bus yet. Tests
    // that count signals call this before they set a record, or the first signal would be missed.
    // The slot is looked up by its text at run time, so the argument types must match the
    // declaration.
    connection.connect({}, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), &signals_,
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    connection.connect({}, kPath, kPlayer, QStringLiteral("Seeked"), &signals_, SLOT(seeked(qlonglong)));
    return connection;
  }

  // A call from the desktop to the player, and its answer.
  static QDBusMessage call(QDBusConnection& connection, const QString& interface, const QString& method,
                           const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kName, kPath, interface, method);
    message.setArguments(arguments);
    // The player answers from this same thread, so a blocking call would wait for a reply that
    // could not be produced. The event loop runs until the reply or the timeout's error is there.
    QDBusPendingCall pending = connection.asyncCall(message, 5000);
    EXPECT_TRUE(runEventsUntil([&] { return pending.isFinished(); }));
    return pending.reply();
  }
  static QVariantMap getAll(QDBusConnection& connection, const QString& interface) {
    const QDBusMessage reply =
        call(connection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {interface});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // An error reply may carry no map; returning an empty one lets the caller's expectations fail
    // without indexing an empty list.
    if (reply.arguments().isEmpty()) return {};
    return qdbus_cast<QVariantMap>(reply.arguments().at(0).value<QDBusArgument>());
  }

  media::NowPlayingInfoCenter center_;  // not the shared one, which the test program's window publishes
  testsupport::TempDir folder_;
  // Names the connection inside this process for Qt; it is not a name on the bus.
  const QString desktopName_ = QStringLiteral("fake-desktop");
  bool desktopConnected_ = false;
  DesktopSignals signals_;
  std::vector<std::string> logged_;
};

// Artist, album and duration are fixed, so two songs differ just in title, elapsed seconds and
// rate, where 1 is playing and 0 is paused.
media::NowPlayingInfo song(std::string title, double elapsed, double rate) {
  media::NowPlayingInfo info;
  info.title = std::move(title);
  info.artist = "The Band";
  // Characters that markup would escape, to show on reading back that the text passes through
  // unchanged.
  info.albumTitle = "Album & <Co>";
  info.playbackDuration = 215;
  info.elapsedPlaybackTime = elapsed;
  info.playbackRate = rate;
  return info;
}

// Follows one player through idle, playing, paused, jumped, next song and cleared. Each step
// starts from the state the one before left, so they cannot be reordered.
TEST_F(MprisPlayerTest, PublishesTheRecordAndTellsTheDesktopWhatChanged) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
  QDBusConnection connection = desktop(bus.address());
  display::MprisPlayer player(center_, folder_.path().string(), bus.address());
  // The condition never holds, so this simply gives the player 50 ms in which it could wrongly
  // appear.
  runEventsUntil([] { return false; }, 50);
  EXPECT_EQ(player.busName(), "") << "no player on the bus while nothing plays";

  auto first = song("First", 10, 1.0);
  // Width and height differ, so swapped sides would show when the file is loaded again.
  first.artwork = graphics::Image::solid({30, 20}, graphics::Color{0, 0, 1, 1}, true);
  center_.setNowPlayingInfo(first);
  ASSERT_TRUE(runEventsUntil([&] { return !player.busName().empty() && signals_.changes.size() == 1; }));
  EXPECT_EQ(player.busName(), kName.toStdString());
  EXPECT_EQ(signals_.changes[0].value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
  EXPECT_TRUE(signals_.changes[0].contains(QStringLiteral("Metadata")));
  // From here on the count restarts: pausing must bring it to 1 and the next song to 2.
  signals_.changes.clear();
  dispatch::main().advance(5);

  const QVariantMap root = getAll(connection, QStringLiteral("org.mpris.MediaPlayer2"));
  EXPECT_EQ(root.value(QStringLiteral("Identity")).toString(), QStringLiteral("BeamoraPRO"));
  const QVariantMap playing = getAll(connection, kPlayer);
  EXPECT_EQ(playing.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
  EXPECT_EQ(playing.value(QStringLiteral("Position")).toLongLong(), 15'000'000) << "10 s moved on by 5 s of playing";
  EXPECT_TRUE(playing.value(QStringLiteral("CanControl")).toBool());
  EXPECT_FALSE(playing.value(QStringLiteral("CanSeek")).toBool());
  const QVariantMap metadata = metadataOf(playing.value(QStringLiteral("Metadata")));
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("First"));
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("The Band")});
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Album & <Co>"));
  // 215 s in microseconds.
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 215'000'000);
  const QString trackId = metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
  EXPECT_TRUE(trackId.startsWith(QStringLiteral("/org/beamorapro/track/"))) << trackId.toStdString();
  // The picture travels as a file URL. It has to lie directly in the folder given to the player,
  // and is loaded back to prove that it is a complete image.
  const fs::path art = QUrl(metadata.value(QStringLiteral("mpris:artUrl")).toString()).toLocalFile().toStdString();
  ASSERT_EQ(art.parent_path(), folder_.path());
  const auto artwork = graphics::Image::load(art);
  ASSERT_TRUE(artwork);
  EXPECT_EQ(artwork->pixelSize(), (graphics::Size{30, 20}));

  // Paused where playing had brought it: only the status changes, no seek.
  auto paused = first;
  // The clock has reached 15 s for this item, so 15.2 is 0.2 s off and must still count as the
  // same position.
  paused.elapsedPlaybackTime = 15.2;
  paused.playbackRate = 0.0;
  center_.setNowPlayingInfo(paused);
  ASSERT_TRUE(runEventsUntil([&] { return signals_.changes.size() == 1; }));
  // Comparing the whole key list also proves that the unchanged metadata is not sent again.
  EXPECT_EQ(signals_.changes[0].keys(), QStringList{QStringLiteral("PlaybackStatus")});
  EXPECT_EQ(signals_.changes[0].value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));

  // A jump within the item is a seek; the same picture is not written again.
  auto jumped = paused;
  jumped.elapsedPlaybackTime = 100;
  center_.setNowPlayingInfo(jumped);
  // Paused at 15.2 s, a move to 100 s cannot be explained by playing. It must add no property
  // change, or the count awaited for the next song would be reached too early.
  ASSERT_TRUE(runEventsUntil([&] { return signals_.seeks.size() == 1; }));
  EXPECT_EQ(signals_.seeks[0], 100'000'000);
  EXPECT_TRUE(fs::exists(art));

  // The next song, without artwork: a new track, the old picture gone, and no seek.
  center_.setNowPlayingInfo(song("Second", 0, 1.0));
  ASSERT_TRUE(runEventsUntil([&] { return signals_.changes.size() == 2; }));
  const QVariantMap second = metadataOf(signals_.changes[1].value(QStringLiteral("Metadata")));
  EXPECT_EQ(second.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Second"));
  EXPECT_NE(second.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), trackId);
  EXPECT_FALSE(second.contains(QStringLiteral("mpris:artUrl")));
  EXPECT_EQ(signals_.changes[1].value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
  EXPECT_FALSE(fs::exists(art));
  // Elapsed time fell from 100 s to 0, yet the count stays at 1, because the position belongs to
  // another item.
  EXPECT_EQ(signals_.seeks.size(), 1u);

  // Nothing plays: the player leaves the bus.
  center_.clearNowPlayingInfo();
  // Asks the bus itself rather than the player. This call blocks, which is fine because the daemon
  // is another process; between the attempts the event loop lets the player release its name.
  ASSERT_TRUE(runEventsUntil([&] { return !connection.interface()->isServiceRegistered(kName).value(); }));
  EXPECT_EQ(player.busName(), "");
  EXPECT_TRUE(logged_.empty());
}

TEST_F(MprisPlayerTest, TheDesktopsCommandsBecomeRemoteControlEvents) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
  QDBusConnection connection = desktop(bus.address());
  display::MprisPlayer player(center_, folder_.path().string(), bus.address());
  center_.setNowPlayingInfo(song("Song", 0, 1.0));
  ASSERT_TRUE(runEventsUntil([&] { return !player.busName().empty(); }));

  auto& app = ui::Application::shared();
  std::vector<ui::EventSubtype> received;
  const auto mainThread = std::this_thread::get_id();
  // The lambda refers to locals of this test, so events may arrive only while the test runs.
  app.addRemoteControlReceiver([&](const ui::RemoteControlEvent& event) {
    EXPECT_EQ(event.type, ui::EventType::remoteControl);
    EXPECT_EQ(std::this_thread::get_id(), mainThread) << "events are the main thread's";
    received.push_back(event.subtype);
  });
  // Not yet receiving: the call is answered and the event dropped.
  EXPECT_EQ(call(connection, kPlayer, QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(received.empty());

  // Adding a receiver was not enough: the same kind of call delivers an event only from here on.
  app.beginReceivingRemoteControlEvents();
  struct Case {
    const char* method;
    ui::EventSubtype subtype;
  };
  const Case cases[] = {
      {"Play", ui::EventSubtype::remoteControlPlay},
      {"Pause", ui::EventSubtype::remoteControlPause},
      {"PlayPause", ui::EventSubtype::remoteControlTogglePlayPause},
      {"Stop", ui::EventSubtype::remoteControlStop},
      {"Next", ui::EventSubtype::remoteControlNextTrack},
      {"Previous", ui::EventSubtype::remoteControlPreviousTrack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    received.clear();
    const QDBusMessage reply = call(connection, kPlayer, QString::fromUtf8(c.method));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Compared right after the reply with no further wait, so the event must have been delivered
    // by then. Comparing the whole list also catches one that is delivered twice.
    EXPECT_EQ(received, (std::vector<ui::EventSubtype>{c.subtype}));
  }

  // What the player does not offer is answered and changes nothing.
  received.clear();
  EXPECT_EQ(call(connection, kPlayer, QStringLiteral("Seek"), {qlonglong(5'000'000)}).type(),
            QDBusMessage::ReplyMessage);
  EXPECT_EQ(call(connection, QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise")).type(),
            QDBusMessage::ReplyMessage);
  // A method the interface does not know gives an error, unlike Seek and Raise, which are accepted
  // without effect.
  EXPECT_EQ(call(connection, kPlayer, QStringLiteral("Jump")).type(), QDBusMessage::ErrorMessage);
  EXPECT_TRUE(received.empty());
}

// Both players follow the same centre and want the same name on one bus, so one of them has to
// fall back.
TEST_F(MprisPlayerTest, ASecondCopyOfTheAppTakesAnInstanceName) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
  display::MprisPlayer first(center_, folder_.path().string(), bus.address());
  display::MprisPlayer second(center_, folder_.path().string(), bus.address());
  center_.setNowPlayingInfo(song("Song", 0, 1.0));
  ASSERT_TRUE(runEventsUntil([&] { return !first.busName().empty() && !second.busName().empty(); }));
  // Both players live in this process, so the suffix is the test's own process id whichever of
  // them loses.
  const std::string instance = kName.toStdString() + ".instance" + std::to_string(::getpid());
  // Which one the bus answers first is its choice.
  std::vector names{first.busName(), second.busName()};
  // The plain name is a prefix of the instance name, so it sorts first and the comparison does not
  // depend on who won.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector{kName.toStdString(), instance}));
}

// Needs no daemon, so it is never skipped. Two records are set, one playing and one paused, to
// show that the second does not log the failure again.
TEST_F(MprisPlayerTest, WithoutABusItSaysSoOnceAndDoesNothing) {
  display::MprisPlayer player(center_, folder_.path().string(), "unix:path=/nonexistent/bma-bus");
  center_.setNowPlayingInfo(song("Song", 0, 1.0));
  center_.setNowPlayingInfo(song("Song", 3, 0.0));
  runEventsUntil([] { return false; }, 50);
  EXPECT_EQ(player.busName(), "");
  // Fatal on purpose, since the next line reads the first entry.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("no D-Bus session bus"), std::string::npos) << logged_[0];
}

}  // namespace

#include "MprisPlayerTests.moc"
