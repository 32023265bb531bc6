#include "platform/display/MprisPlayer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/BusConnection.h"
#include "platform/graphics/QtImage.h"
#include "platform/media/NowPlayingInfo.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLog.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace display {

namespace {

namespace fs = std::filesystem;

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.BeamoraPRO");
const QString kIdentity = QStringLiteral("BeamoraPRO");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// RequestName's flag and answers (the bus daemon's interface).
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kAlreadyOwner = 4;
// Players report small drifts of their position all the time; only a jump larger than this within
// one item is a seek the desktop must hear of.
constexpr double kSeekThreshold = 1.0;

qlonglong microseconds(double seconds) {
  return static_cast<qlonglong>(std::llround(seconds * 1e6));
}

// What introspection reports (bus debugging tools show it); the behaviour is handleMessage's.
const char* const kIntrospection = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
  <method name="SetPosition"><arg direction="in" type="o" name="TrackId"/><arg direction="in" type="x" name="Position"/></method>
  <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
  <signal name="Seeked"><arg type="x" name="Position"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="readwrite"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg direction="in" type="s" name="interface_name"/><arg direction="in" type="s" name="property_name"/><arg direction="out" type="v" name="value"/></method>
  <method name="GetAll"><arg direction="in" type="s" name="interface_name"/><arg direction="out" type="a{sv}" name="properties"/></method>
  <method name="Set"><arg direction="in" type="s" name="interface_name"/><arg direction="in" type="s" name="property_name"/><arg direction="in" type="v" name="value"/></method>
  <signal name="PropertiesChanged"><arg type="s" name="interface_name"/><arg type="a{sv}" name="changed_properties"/><arg type="as" name="invalidated_properties"/></signal>
</interface>
)";

}  // namespace

struct MprisPlayer::State {
  // The object at kPath: every call on it arrives here, on the main thread, from Qt's event loop.
  class BusObject : public QDBusVirtualObject {
   public:
    explicit BusObject(State& state) : state_(state) {}
    QString introspect(const QString&) const override { return QString::fromUtf8(kIntrospection); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      return state_.handle(message, connection);
    }

   private:
    State& state_;
  };

  State(media::NowPlayingInfoCenter& center, fs::path artworkFolder)
      : center(center), artworkFolder(std::move(artworkFolder)) {}

  media::NowPlayingInfoCenter& center;
  media::NowPlayingInfoCenter::ObserverToken observerToken = 0;
  fs::path artworkFolder;

  std::optional<QString> address;  // none: the session bus
  QString connectionName;
  std::optional<QDBusConnection> connection;
  bool unusable = false;  // no bus: said once, never tried again
  bool objectRegistered = false;

  // The bus name: wanted while there is a record; one RequestName on its way at a time.
  bool nameWanted = false;
  bool nameRequesting = false;
  QString ownedName;

  // What the desktop was last told.
  QString playbackStatus = QStringLiteral("Stopped");
  double rate = 1.0;
  QVariantMap metadata = noTrack();

  // The item and position of the last record, to tell a new item or a seek from playback going on.
  QString trackKey;
  int trackNumber = 0;
  std::optional<double> elapsed;
  double elapsedRate = 0;
  double elapsedTime = 0;

  std::optional<qint64> artworkKey;
  fs::path artworkFile;
  int artworkNumber = 0;

  // Declared last, destroyed first: the pending calls' watchers die with it, so no answer arrives
  // at a state being torn down.
  std::unique_ptr<BusObject> object = std::make_unique<BusObject>(*this);
  std::unique_ptr<QObject> context = std::make_unique<QObject>();

  static QVariantMap noTrack() {
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
  }

  QDBusConnection* bus() {
    if (unusable) return nullptr;
    if (!connection) {
      connection = openBusConnection(address, QDBusConnection::SessionBus, QStringLiteral("bma-mpris"), connectionName);
      if (!connection->isConnected()) {
        giveUp("no D-Bus session bus (" + connection->lastError().message().toStdString() + ")");
        return nullptr;
      }
    }
    if (!objectRegistered) {
      objectRegistered = connection->registerVirtualObject(kPath, object.get());
      if (!objectRegistered) {
        giveUp("the object path is taken");
        return nullptr;
      }
    }
    return &*connection;
  }

  void giveUp(const std::string& why) {
    unusable = true;
    ui::detail::logWarning("desktop media controls do not show the app: " + why);
  }

  // --- The record ---

  void recordChanged() {
    const auto& info = center.nowPlayingInfo();
    updateArtwork(info ? info->artwork : std::nullopt);
    const QString previousTrack = trackKey;
    // Where the last record's position has got to by now.
    const bool hadPosition = elapsed.has_value();
    const double predicted = elapsed.value_or(0.0) + elapsedRate * (dispatch::main().now() - elapsedTime);

    QVariantMap newMetadata = noTrack();
    QString newStatus = QStringLiteral("Stopped");
    double newRate = rate;
    if (info) {
      trackKey =
          QStringList{QString::fromStdString(info->title), QString::fromStdString(info->artist),
                      QString::fromStdString(info->albumTitle), QString::number(info->playbackDuration.value_or(-1))}
              .join(QChar(0));
      if (trackKey != previousTrack || trackNumber == 0) ++trackNumber;
      newMetadata = metadataOf(*info);
      const double recordRate = info->playbackRate.value_or(0.0);
      newStatus = recordRate > 0 ? QStringLiteral("Playing") : QStringLiteral("Paused");
      // A paused player keeps its rate: the desktop reads the pause from the status.
      if (recordRate > 0) newRate = recordRate;
      elapsed = info->elapsedPlaybackTime;
      elapsedRate = recordRate;
      elapsedTime = dispatch::main().now();
    } else {
      trackKey.clear();
      elapsed.reset();
    }

    QVariantMap changed;
    if (newMetadata != metadata) changed.insert(QStringLiteral("Metadata"), newMetadata);
    if (newStatus != playbackStatus) changed.insert(QStringLiteral("PlaybackStatus"), newStatus);
    if (newRate != rate) changed.insert(QStringLiteral("Rate"), newRate);
    metadata = std::move(newMetadata);
    playbackStatus = newStatus;
    rate = newRate;

    nameWanted = info.has_value();
    QDBusConnection* connection = nameWanted || !ownedName.isEmpty() ? bus() : nullptr;
    if (!connection) return;
    if (!changed.isEmpty()) {
      QDBusMessage signal =
          QDBusMessage::createSignal(kPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"));
      signal.setArguments({kPlayerInterface, changed, QStringList{}});
      connection->send(signal);
    }
    if (info && trackKey == previousTrack && hadPosition && elapsed &&
        std::abs(*elapsed - predicted) > kSeekThreshold) {
      QDBusMessage signal = QDBusMessage::createSignal(kPath, kPlayerInterface, QStringLiteral("Seeked"));
      signal.setArguments({microseconds(*elapsed)});
      connection->send(signal);
    }
    if (nameWanted) {
      requestName(kBusName);
    } else {
      releaseName();
    }
  }

  QVariantMap metadataOf(const media::NowPlayingInfo& info) const {
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/beamorapro/track/%1").arg(trackNumber))));
    if (!info.title.empty()) map.insert(QStringLiteral("xesam:title"), QString::fromStdString(info.title));
    if (!info.artist.empty()) {
      map.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(info.artist)});
    }
    if (!info.albumTitle.empty()) map.insert(QStringLiteral("xesam:album"), QString::fromStdString(info.albumTitle));
    if (info.playbackDuration && std::isfinite(*info.playbackDuration) && *info.playbackDuration > 0) {
      map.insert(QStringLiteral("mpris:length"), microseconds(*info.playbackDuration));
    }
    if (!artworkFile.empty()) {
      map.insert(QStringLiteral("mpris:artUrl"),
                 QUrl::fromLocalFile(QString::fromStdString(artworkFile.string())).toString());
    }
    return map;
  }

  // A new file for each new picture: the desktop caches pictures by their URL.
  void updateArtwork(const std::optional<graphics::Image>& artwork) {
    if (!artwork || artwork->isNull()) {
      removeArtwork();
      return;
    }
    const qint64 key = graphics::qtImage(*artwork).cacheKey();
    if (artworkKey == key && !artworkFile.empty()) return;
    removeArtwork();
    artworkKey = key;
    const auto png = artwork->pngData();
    std::error_code error;
    fs::create_directories(artworkFolder, error);
    const fs::path file =
        artworkFolder / ("nowplaying-" + std::to_string(::getpid()) + "-" + std::to_string(++artworkNumber) + ".png");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (png && out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size())) && out.flush()) {
      artworkFile = file;
    } else {
      out.close();
      fs::remove(file, error);
      ui::detail::logWarning("now-playing artwork not written to " + file.string());
    }
  }

  void removeArtwork() {
    artworkKey.reset();
    if (artworkFile.empty()) return;
    std::error_code error;
    fs::remove(std::exchange(artworkFile, {}), error);
  }

  // --- The bus name ---

  void requestName(const QString& name) {
    if (!ownedName.isEmpty() || nameRequesting) return;
    QDBusConnection* connection = bus();
    if (!connection) return;
    nameRequesting = true;
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    message.setArguments({name, kDoNotQueue});
    auto* watcher = new QDBusPendingCallWatcher(connection->asyncCall(message), context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context.get(),
                     [this, name](QDBusPendingCallWatcher* finished) {
                       finished->deleteLater();
                       nameAnswered(name, *finished);
                     });
  }

  void nameAnswered(const QString& name, const QDBusPendingCall& call) {
    nameRequesting = false;
    QDBusPendingReply<uint> reply = call;
    if (reply.isError()) {
      giveUp("RequestName failed (" + reply.error().message().toStdString() + ")");
      return;
    }
    if (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner) {
      ownedName = name;
      // The record went away while the name was on its way.
      if (!nameWanted) releaseName();
      return;
    }
    // Another copy of the app is playing: the players' convention for a second instance.
    if (name == kBusName && nameWanted) {
      requestName(kBusName + QStringLiteral(".instance%1").arg(::getpid()));
      return;
    }
    if (nameWanted) giveUp(name.toStdString() + " is taken");
  }

  void releaseName() {
    if (ownedName.isEmpty() || !connection) return;
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    message.setArguments({std::exchange(ownedName, {})});
    connection->send(message);
  }

  // --- Calls from the desktop ---

  QVariantMap properties(const QString& interface) const {
    if (interface == kRootInterface) {
      return {{QStringLiteral("CanQuit"), false},
              {QStringLiteral("CanRaise"), false},
              {QStringLiteral("HasTrackList"), false},
              {QStringLiteral("Identity"), kIdentity},
              {QStringLiteral("SupportedUriSchemes"), QStringList{}},
              {QStringLiteral("SupportedMimeTypes"), QStringList{}}};
    }
    if (interface == kPlayerInterface) {
      const auto position = center.currentElapsedTime();
      return {{QStringLiteral("PlaybackStatus"), playbackStatus},
              {QStringLiteral("Rate"), rate},
              {QStringLiteral("Metadata"), metadata},
              {QStringLiteral("Volume"), 1.0},
              {QStringLiteral("Position"), microseconds(position.value_or(0.0))},
              {QStringLiteral("MinimumRate"), std::min(1.0, rate)},
              {QStringLiteral("MaximumRate"), std::max(1.0, rate)},
              {QStringLiteral("CanGoNext"), true},
              {QStringLiteral("CanGoPrevious"), true},
              {QStringLiteral("CanPlay"), true},
              {QStringLiteral("CanPause"), true},
              {QStringLiteral("CanSeek"), false},
              {QStringLiteral("CanControl"), true}};
    }
    return {};
  }

  static std::optional<ui::EventSubtype> commandOf(const QString& member) {
    using ui::EventSubtype;
    if (member == QStringLiteral("Play")) return EventSubtype::remoteControlPlay;
    if (member == QStringLiteral("Pause")) return EventSubtype::remoteControlPause;
    if (member == QStringLiteral("PlayPause")) return EventSubtype::remoteControlTogglePlayPause;
    if (member == QStringLiteral("Stop")) return EventSubtype::remoteControlStop;
    if (member == QStringLiteral("Next")) return EventSubtype::remoteControlNextTrack;
    if (member == QStringLiteral("Previous")) return EventSubtype::remoteControlPreviousTrack;
    return std::nullopt;
  }

  bool handle(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QString interface = message.interface();
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    const auto reply = [&](const QList<QVariant>& values) {
      if (!message.isReplyRequired()) return true;
      return connection.send(message.createReply(values));
    };
    const auto fail = [&](const QString& name, const QString& text) {
      return connection.send(message.createErrorReply(name, text));
    };

    if (interface == kPropertiesInterface) {
      if (member == QStringLiteral("GetAll") && arguments.size() == 1) {
        return reply({properties(arguments[0].toString())});
      }
      if (member == QStringLiteral("Get") && arguments.size() == 2) {
        const QVariantMap all = properties(arguments[0].toString());
        const auto found = all.find(arguments[1].toString());
        if (found == all.end()) {
          return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), arguments[1].toString());
        }
        return reply({QVariant::fromValue(QDBusVariant(found.value()))});
      }
      if (member == QStringLiteral("Set") && arguments.size() == 3) {
        // The rate and the volume are the players' own: a request to change them changes nothing.
        if (!properties(arguments[0].toString()).contains(arguments[1].toString())) {
          return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), arguments[1].toString());
        }
        return reply({});
      }
      return false;
    }
    if (interface == kPlayerInterface || interface.isEmpty()) {
      if (const auto subtype = commandOf(member)) {
        // Answered first: the event may open or close screens.
        reply({});
        ui::Application::shared().sendRemoteControlEvent({ui::EventType::remoteControl, *subtype});
        return true;
      }
      // Without CanSeek, seeks and opening are to have no effect.
      if (member == QStringLiteral("Seek") || member == QStringLiteral("SetPosition") ||
          member == QStringLiteral("OpenUri")) {
        return reply({});
      }
    }
    if (interface == kRootInterface || interface.isEmpty()) {
      // CanRaise and CanQuit are false: nothing to do.
      if (member == QStringLiteral("Raise") || member == QStringLiteral("Quit")) return reply({});
    }
    return false;
  }
};

MprisPlayer::MprisPlayer(media::NowPlayingInfoCenter& center, std::string artworkFolder)
    : state_(std::make_unique<State>(center, fs::path(std::move(artworkFolder)))) {
  state_->observerToken = center.addObserver([state = state_.get()] { state->recordChanged(); });
  if (center.nowPlayingInfo()) state_->recordChanged();
}

MprisPlayer::MprisPlayer(media::NowPlayingInfoCenter& center, std::string artworkFolder, std::string busAddress)
    : state_(std::make_unique<State>(center, fs::path(std::move(artworkFolder)))) {
  state_->address = QString::fromStdString(busAddress);
  state_->observerToken = center.addObserver([state = state_.get()] { state->recordChanged(); });
  if (center.nowPlayingInfo()) state_->recordChanged();
}

MprisPlayer::~MprisPlayer() {
  state_->center.removeObserver(state_->observerToken);
  state_->removeArtwork();
  state_->nameWanted = false;
  state_->releaseName();
  if (state_->connection) {
    if (state_->objectRegistered) state_->connection->unregisterObject(kPath);
    if (state_->address) {
      state_->connection.reset();
      QDBusConnection::disconnectFromBus(state_->connectionName);
    }
  }
}

std::string MprisPlayer::busName() const {
  return state_->ownedName.toStdString();
}

}  // namespace display
