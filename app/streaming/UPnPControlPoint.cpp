/*
 * Turns SSDP announcements into media server and renderer entries of the data model. An
 * announcement makes or updates a record in `devices_`. Record changes, the fetched description
 * among them, come back as "deviceUpdated" to `handleDeviceUpdate`, which adds or removes the
 * registry entry. `rootOf_` ties embedded devices to their root, so that a farewell, an expiry or
 * an eviction takes them along. `restart` sets the explorer's delegate and, after a delay, `start`
 * opens the sockets and the timer. `stop` clears the delegate, so discovery must come back through
 * `restart` for messages to be heard again.
 */
#include "app/streaming/UPnPControlPoint.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/PeerQuirks.h"
#include "app/streaming/UPnPDeviceTypes.h"
#include "app/streaming/UPnPRenderer.h"
#include "app/streaming/UPnPServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using foundation::Application;
using foundation::NotificationCenter;

// Header values come from any host on the network: the log keeps only their start.
constexpr size_t kMaxLoggedHeaderChars = 512;

// A property the record does not have matches nothing, so callers need no separate test for it.
bool contains(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

// A whole decimal number, as the locale-free number reader of the platform reads it.
std::optional<double> readNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be the number: "1800" reads as 1800, while "1800, public" stops at the
  // comma and gives nothing. The reader also accepts forms such as "inf", which are turned away
  // here because the lifetime sums need a finite value.
  if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Media servers, renderers and the maker's PC server: the records whose lifetime and
// descriptions we look after.
bool isTrackedKind(const SSDPDevice& record) {
  // The answer can change over a record's life: the "server" text can match while no device type
  // is known yet, the type only once that property is there. Callers therefore ask anew each time.
  return contains(record.properties.get("server"), "Kelo-Hearthbox") ||
         contains(record.properties.get("modelName"), "Kelo Hearthbox") ||
         contains(record.properties.get("deviceType"), kMediaRendererType) || record.isDLNAServer();
}

class RealExplorer : public UPnPControlPoint::Explorer {
 public:
  RealExplorer() : explorer_(SSDPExplorer::make()) {}

  void setDelegate(const std::weak_ptr<SSDPExplorerDelegate>& delegate) override { explorer_->delegate = delegate; }
  // One open socket of either kind is enough. `start` opens nothing while this holds, so a
  // half-opened explorer must be stopped before another try.
  bool hasSockets() const override { return explorer_->hasListener() || explorer_->unicastSocketCount() > 0; }
  bool startExploring(const std::vector<std::string>& targets) override { return explorer_->startExploring(targets); }
  void stop() override { explorer_->stop(); }
  bool isNetworkChanged() override { return explorer_->isNetworkChanged(); }
  bool interfacesChanged() override { return explorer_->interfacesChanged(); }
  void sendFromUnicastSockets(const std::string& datagram) override { explorer_->sendFromUnicastSockets(datagram); }

 private:
  std::shared_ptr<SSDPExplorer> explorer_;
};

}  // namespace

const std::shared_ptr<UPnPControlPoint>& UPnPControlPoint::shared() {
  // Never destroyed: its timer and observers would outlive the main queue and the centre at exit.
  static const auto* instance = new std::shared_ptr<UPnPControlPoint>(make(makeExplorer()));
  return *instance;
}

std::unique_ptr<UPnPControlPoint::Explorer> UPnPControlPoint::makeExplorer() {
  return std::make_unique<RealExplorer>();
}

// Construction has two steps because `weak_from_this` is empty until a shared pointer owns the
// object. Registering from the constructor would give the observers weak pointers that never lock.
std::shared_ptr<UPnPControlPoint> UPnPControlPoint::make(std::unique_ptr<Explorer> explorer) {
  std::shared_ptr<UPnPControlPoint> controlPoint(new UPnPControlPoint(std::move(explorer)));
  controlPoint->observe();
  return controlPoint;
}

UPnPControlPoint::UPnPControlPoint(std::unique_ptr<Explorer> explorer) : explorer_(std::move(explorer)) {}

UPnPControlPoint::~UPnPControlPoint() {
  NotificationCenter::defaultCenter().removeObserver(this);
}

// The observers hold weak pointers, so the centre does not keep the control point alive; `this`
// serves as the key by which the destructor removes them.
void UPnPControlPoint::observe() {
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<UPnPControlPoint> weak = weak_from_this();
  auto onMain = [&](const char* name, void (UPnPControlPoint::*handler)()) {
    center.addObserver(this, name, NotificationCenter::Delivery::mainQueue,
                       [weak, handler](const foundation::Notification&) {
                         if (auto self = weak.lock()) ((*self).*handler)();
                       });
  };
  onMain(foundation::kApplicationDidBecomeActiveNotification, &UPnPControlPoint::onActive);
  onMain(foundation::kApplicationWillTerminateNotification, &UPnPControlPoint::onTerminate);
  onMain(foundation::kApplicationDidEnterBackgroundNotification, &UPnPControlPoint::onBackground);
  // Only device records post "deviceUpdated", always with themselves as object.
  center.addObserver(this, kDeviceUpdatedNotification, NotificationCenter::Delivery::mainQueue,
                     [weak](const foundation::Notification& notification) {
                       auto self = weak.lock();
                       // The flag is read on delivery, not on posting: a change posted before
                       // `setEnable(false)` but delivered after it is ignored.
                       if (!self || !self->isEnable_ || !notification.object) return;
                       self->handleDeviceUpdate(std::static_pointer_cast<SSDPDevice>(notification.object));
                     });
}

// --- Life cycle ---

void UPnPControlPoint::onTerminate() {
  if (!isEnable_) return;
  advancedLogger.info("UIApplicationWillTerminateNotification");
  stop(true);
}

// The task's id is cleared before the restart. A `finishBackgroundTask` still queued from the
// expiry then finds no id and returns, instead of stopping the discovery that has just come back.
void UPnPControlPoint::onActive() {
  if (!isEnable_) return;
  advancedLogger.info("UIApplicationDidBecomeActiveNotification");
  auto id = backgroundTaskId_;
  if (id != Application::invalidBackgroundTask) {
    Application::shared().endBackgroundTask(id);
    backgroundTaskId_ = Application::invalidBackgroundTask;
  }
  restart();
}

void UPnPControlPoint::onBackground() {
  if (!isEnable_) return;
  advancedLogger.info("UIApplicationDidEnterBackgroundNotification");
  std::weak_ptr<UPnPControlPoint> weak = weak_from_this();
  auto& application = Application::shared();
  backgroundTaskId_ = application.beginBackgroundTask([weak] { scheduleEndBackgroundTask(weak); });
  const double remaining = application.backgroundTimeRemaining();
  advancedLogger.info("backgroundTimeRemaining {}", remaining);
  // The task itself holds discovery: its expiry, or the app coming back, ends it. Nothing waits
  // for that meanwhile; only a grant too short to be worth holding ends it now.
  if (remaining <= kMinBackgroundSeconds) scheduleEndBackgroundTask(weak);
}

void UPnPControlPoint::endBackgroundTask() {
  scheduleEndBackgroundTask(weak_from_this());
}

// The weak pointer is passed on unlocked and is locked on the main queue. Locking it on the
// caller's thread could make that thread the last owner and run the destructor there.
void UPnPControlPoint::scheduleEndBackgroundTask(const std::weak_ptr<UPnPControlPoint>& weak) {
  advancedLogger.info("endBackgroundTask");
  dispatch::main().async([weak] {
    if (auto self = weak.lock()) self->finishBackgroundTask();
  });
}

void UPnPControlPoint::finishBackgroundTask() {
  // Both the short grant and the expiry can queue this call. The first one clears the id, so a
  // second does nothing.
  auto id = backgroundTaskId_;
  if (id == Application::invalidBackgroundTask) return;
  auto& application = Application::shared();
  // The sockets and the HTTP server are stopped while the task still holds the app; once the task
  // has ended, the process may be suspended at any moment.
  if (application.state() != foundation::ApplicationState::active) stop(true);
  // Ended also when the app is already active again but its did-become-active is still queued,
  // so the task never outlives the id that names it.
  application.endBackgroundTask(id);
  backgroundTaskId_ = Application::invalidBackgroundTask;
}

// --- Starting and stopping ---

void UPnPControlPoint::start() {
  // With sockets open, neither the search nor the timer is started again, so overlapping delayed
  // starts do no harm. The HTTP server is asked to start either way, because `restart` may have
  // stopped it.
  if (!explorer_->hasSockets()) {
    lastSucc_ = explorer_->startExploring({"ssdp:all"});
    std::weak_ptr<UPnPControlPoint> weak = weak_from_this();
    // The timer runs even when `startExploring` failed: its tick is what sees `lastSucc_` false
    // and tries again.
    timer_.start(kSearchInterval, [weak] {
      if (auto self = weak.lock()) self->onTimer();
    });
    advancedLogger.info("UpnpControlPointEx start {}", lastSucc_);
  }
  LocalHTTPServer::shared().startServer();
}

// The delegate goes first, so that no message is handled during the shutdown. Records and registry
// entries stay; `clearDevices` is the one that drops them. With `stopHttpServer` false, files go
// on being served while discovery alone is reopened.
void UPnPControlPoint::stop(bool stopHttpServer) {
  explorer_->setDelegate({});
  explorer_->stop();
  timer_.stop();
  if (stopHttpServer) LocalHTTPServer::shared().stopServer();
  advancedLogger.info("UpnpControlPointEx stop");
}

void UPnPControlPoint::restart() {
  explorer_->setDelegate(weak_from_this());
  // Without a change of network, open sockets are left alone: the delayed `start` finds them and
  // keeps them, and the known devices stay. After a change the records describe the old network
  // and the server's address is outdated, so all of it goes before the new start.
  if (explorer_->isNetworkChanged()) {
    explorer_->stop();
    clearDevices();
    LocalHTTPServer::shared().stopServer();
  }
  std::weak_ptr<UPnPControlPoint> weak = weak_from_this();
  dispatch::main().after(kStartDelay, [weak] {
    if (auto self = weak.lock()) self->start();
  });
}

// --- The timer ---

void UPnPControlPoint::onTimer() {
  // Drops are reported once a tick, not once a datagram. With 7 already logged and 10 dropped in
  // all, the line says 3 new and 10 in all.
  if (droppedNewcomers_ != loggedDroppedNewcomers_) {
    advancedLogger.error("device table full: {} new devices dropped since the last search ({} in all)",
                         droppedNewcomers_ - loggedDroppedNewcomers_, droppedNewcomers_);
    loggedDroppedNewcomers_ = droppedNewcomers_;
  }
  if (explorer_->isNetworkChanged()) {
    restart();
    return;
  }
  if (lastSucc_) {
    if (auto datagram = SSDPExplorer::searchMessage("upnp:rootdevice")) explorer_->sendFromUnicastSockets(*datagram);
  } else {
    advancedLogger.info("try to restart ssdp explorer");
    // `start` acts only when no socket is open, so whatever the failed attempt left must be closed
    // first. This stops the timer too; the delayed start sets it going again.
    stop(false);
    restart();
  }
  findExpiration();
}

// --- Network changes the system tells of ---

void UPnPControlPoint::onNetworkChange() {
  // Stopped (in the background, or before the first activation): becoming active looks anyway.
  if (!isEnable_ || !explorer_->hasSockets()) return;
  if (explorer_->isNetworkChanged()) {
    restart();
    return;
  }
  if (explorer_->interfacesChanged()) {
    advancedLogger.info("network interfaces changed: discovery reopens its sockets");
    // The explorer is stopped directly, not through `stop`, which would also clear the delegate
    // and end the timer. If reopening fails, `lastSucc_` turns false and the next tick takes the
    // full retry.
    explorer_->stop();
    lastSucc_ = explorer_->startExploring({"ssdp:all"});
  }
}

void UPnPControlPoint::findExpiration() {
  // A copy is walked because `handleDeviceUpdate` can append to `devices_`, which would invalidate
  // the loop's iterators.
  auto snapshot = devices_;
  for (const auto& record : snapshot) {
    if (!isTrackedKind(*record)) continue;
    // A record already gone stays gone until it announces itself again: it expires once.
    if (record->isGone()) continue;
    // "max-age=1800" splits into two parts and gives 1800. A header with more behind the number,
    // with another directive first or with a space before the equals sign gives no lifetime, and
    // the record is not expired here.
    auto cacheControl = record->properties.get("cache-control");
    if (!cacheControl || !cacheControl->starts_with("max-age=")) continue;
    auto parts = trimmedComponents(*cacheControl, "=");
    if (parts.size() != 2) continue;
    auto maxAge = readNumber(parts[1]);
    if (!maxAge) continue;
    // The records' own clock, the one that stamps "aliveTime".
    double now = SSDPDevice::now();
    auto aliveTime = readNumber(record->properties.get("aliveTime"));
    if (!aliveTime) continue;
    // With "aliveTime" 1000 and a max-age of 1800 the record stays at 2800 and goes just after. A
    // max-age of 1 or less does not expire a record.
    if (*maxAge > 1 && now - *aliveTime > *maxAge) {
      advancedLogger.info("find expiration {}, {}, {}", *aliveTime, *maxAge, now);
      // Marked first, because `handleDeviceUpdate` judges by the record's own properties. The
      // record itself stays in the table, so that a later announcement revives it.
      record->markGone();
      handleDeviceUpdate(record);
    }
  }
}

// --- Messages and records ---

void UPnPControlPoint::ssdpExplorer(SSDPExplorer&, const SSDPHeaders& headers) {
  const auto announced = SSDPDevice::announcedUuid(headers);
  if (!announced) return;
  const std::string& uuid = *announced;

  for (const auto& record : devices_) {
    if (record->uuid() == uuid) {
      record->update(headers);
      return;
    }
  }

  // A farewell from a device not in the table has nothing to remove and must not make a record.
  if (SSDPDevice::isFarewell(headers)) return;

  advancedLogger.info("new devices {}", uuid.substr(0, kMaxLoggedHeaderChars));
  const std::string dashes = std::string(75, '-') + "\r\n";
  std::string dump = dashes;
  for (const auto& [key, value] : headers) {
    // Name and value are cut separately, so one header adds at most 512 + 512 characters and the
    // separators to the log.
    dump += key.substr(0, kMaxLoggedHeaderChars) + " : " + value.substr(0, kMaxLoggedHeaderChars) + "\r\n";
  }
  dump += dashes;
  advancedLogger.info("{}", dump);

  auto record = SSDPDevice::make(headers);
  // The record must be in the table before its description is asked for: `handleDeviceUpdate`
  // refuses a root's update when the table does not hold it. One turned away by a full table
  // fetches nothing.
  if (!appendRecord(record, nullptr)) return;
  record->getDescription(true);
}

// Works in steps: settle whether the record belongs to the table, wait for a device type, take
// entries out on a farewell, else put them in. It runs for each update of a record, so every step
// must bear being repeated.
void UPnPControlPoint::handleDeviceUpdate(const SSDPDevicePtr& record) {
  if (!record) return;
  bool fromDescription =
      record->properties.get("updateInfo") == "description" || record->properties.get("update") == "description";
  if (!hasRecord(record->uuid())) {
    // A record we do not hold is taken only as an embedded device that a known root's description
    // revealed (its "location" is that description). Any other is a record dropped by a clear or
    // an eviction, whose late answer (a description, GetProtocolInfo) must not bring it back with
    // an address of the old network.
    if (!fromDescription) return;
    SSDPDevicePtr root;
    auto location = record->properties.get("location");
    for (const auto& candidate : devices_) {
      // A candidate must be a root itself, and the location must exist: two absent locations would
      // compare equal and tie the record to an unrelated root.
      if (!rootOf_.contains(candidate.get()) && location && candidate->properties.get("location") == location) {
        root = candidate;
        break;
      }
    }
    if (!root) return;
    if (!appendRecord(record, root)) return;
  }

  auto deviceType = record->properties.get("deviceType");
  auto update = record->properties.get("update");
  // Without a type there is nothing to register. An announcement is the occasion to ask for the
  // description again, in case the earlier request brought none.
  if (!deviceType) {
    if (update == "alive") record->getDescription(false);
    return;
  }
  // The registry entries go, but the records and their ties in `rootOf_` stay, so that a returning
  // root can bring its embedded devices back below.
  if (update == "byebye") {
    deviceRemoved(record->uuid());
    for (const auto& embedded : embeddedOf(record)) deviceRemoved(embedded->uuid());
    return;
  }
  // A gone record can still see other updates, such as a late description; those must not put its
  // entry back.
  if (record->isGone()) return;

  addEntryFor(record);
  // A root back from a farewell brings its embedded devices back with it.
  for (const auto& embedded : embeddedOf(record)) addEntryFor(embedded);
}

void UPnPControlPoint::addEntryFor(const SSDPDevicePtr& record) {
  auto deviceType = record->properties.get("deviceType");
  if (contains(deviceType, kMediaServerType)) {
    deviceAdded(std::make_shared<UPnPServer>(record), record);
  } else if (contains(deviceType, kMediaRendererType)) {
    deviceAdded(std::make_shared<UPnPRenderer>(record), record);
  }
}

void UPnPControlPoint::clearDevices() {
  advancedLogger.info("clear devices");
  // The entries are taken out from a copy, so the loop does not depend on what the removals set
  // off.
  auto snapshot = devices_;
  for (const auto& record : snapshot) deviceRemoved(record->uuid());
  for (const auto& record : devices_) record->cancelDescription();
  devices_.clear();
  // The map's keys are raw addresses. Entries left behind could match a new record made at the
  // same address and turn it into an embedded device of a lost root.
  rootOf_.clear();
}

void UPnPControlPoint::refreshDescriptions() {
  auto snapshot = devices_;
  for (const auto& record : snapshot) {
    if (isTrackedKind(*record)) record->getDescription(false);
  }
}

void UPnPControlPoint::deviceAdded(const BADevicePtr& device, const SSDPDevicePtr& record) {
  if (auto modelName = record->properties.get("modelName")) {
    if (PeerQuirks::matches(PeerRule::neverAdded, *modelName)) return;
  }
  // Later updates of a known record arrive here too. When the registry does not take the entry,
  // nothing is logged, counted or asked.
  if (!DataModel::shared().addDevice(device)) return;
  advancedLogger.info("device added {} {}", device->id(), device->name());

  if (std::dynamic_pointer_cast<UPnPRenderer>(device)) AnalyticsHelper::logEvent4RenderFound();

  if (contains(record->properties.get("deviceType"), kMediaRendererType)) {
    // The handler holds the record weakly, since a record whose pending action owned it would keep
    // itself alive. `UPnPRenderer::prepare` asks the same question again if it still finds no
    // "Sink".
    std::weak_ptr<SSDPDevice> weakRecord = record;
    record->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt,
                       [weakRecord](const SSDPDevice::ActionAnswer& answer) {
                         if (auto target = weakRecord.lock()) SSDPDevice::handleProtocolInfo(answer, target);
                       });
  }
}

void UPnPControlPoint::deviceRemoved(const std::string& id) {
  if (DataModel::shared().removeDevice(id)) advancedLogger.info("device removed {}", id);
}

// --- The record table ---

bool UPnPControlPoint::hasRecord(const std::string& uuid) const {
  return std::any_of(devices_.begin(), devices_.end(), [&](const auto& record) { return record->uuid() == uuid; });
}

bool UPnPControlPoint::appendRecord(const SSDPDevicePtr& record, const SSDPDevicePtr& root) {
  // Each successful `evictOne` removes at least one record, so the loop ends. When nothing may
  // leave, the newcomer is counted, its description is cancelled and the caller must not use it
  // further.
  while (devices_.size() >= kMaxDevices) {
    if (!evictOne()) {
      ++droppedNewcomers_;
      record->cancelDescription();
      return false;
    }
  }
  devices_.push_back(record);
  if (root) rootOf_[record.get()] = root;
  return true;
}

bool UPnPControlPoint::evictOne() {
  // Undescribed records are the cheap ones to lose (a later announcement makes them again). Of the
  // described roots only one whose lifetime ran out may go, with its embedded devices and registry
  // entries: a device that answers is never pushed out by newcomers.
  auto victim = std::find_if(devices_.begin(), devices_.end(),
                             [](const auto& record) { return !record->properties.contains("deviceType"); });
  // `devices_` is in order of arrival, so each search finds its oldest match. Embedded records are
  // passed over in the second one because they leave with their root.
  if (victim == devices_.end()) {
    const double now = SSDPDevice::now();
    victim = std::find_if(devices_.begin(), devices_.end(), [&](const SSDPDevicePtr& record) {
      if (rootOf_.contains(record.get())) return false;
      double maxAge = kDefaultMaxAge;
      if (auto cacheControl = record->properties.get("cache-control");
          cacheControl && cacheControl->starts_with("max-age=")) {
        auto parts = trimmedComponents(*cacheControl, "=");
        // Unlike `findExpiration`, which skips a record without a usable lifetime, this falls back
        // to 1800 s: "max-age=60" gives 60, "max-age=0" or no header gives 1800. Otherwise such
        // records could hold their places for good.
        if (auto value = parts.size() == 2 ? readNumber(parts[1]) : std::nullopt; value && *value > 0) maxAge = *value;
      }
      auto aliveTime = readNumber(record->properties.get("aliveTime"));
      // A record with no readable "aliveTime" counts as run out.
      return !aliveTime || now - *aliveTime > maxAge;
    });
  }
  if (victim == devices_.end()) return false;
  // The strong copy keeps the record alive after the erase, which invalidates `victim`. The
  // embedded ones are collected before `eraseRecords` deletes the ties that name them.
  SSDPDevicePtr gone = *victim;
  auto embedded = embeddedOf(gone);
  eraseRecords([&](const SSDPDevicePtr& record) {
    return record == gone || std::find(embedded.begin(), embedded.end(), record) != embedded.end();
  });
  deviceRemoved(gone->uuid());
  for (const auto& child : embedded) deviceRemoved(child->uuid());
  return true;
}

// `match` is asked twice for each record, and between the passes the ties in `rootOf_` are already
// gone. It must therefore not consult that map, which is why `evictOne` hands over a list made
// beforehand.
void UPnPControlPoint::eraseRecords(const std::function<bool(const SSDPDevicePtr&)>& match) {
  for (const auto& record : devices_) {
    if (!match(record)) continue;
    rootOf_.erase(record.get());
    record->cancelDescription();
  }
  std::erase_if(devices_, match);
}

// `root` must not be null: a tie whose root has died also locks to null and would match it.
std::vector<SSDPDevicePtr> UPnPControlPoint::embeddedOf(const SSDPDevicePtr& root) const {
  std::vector<SSDPDevicePtr> result;
  for (const auto& record : devices_) {
    auto found = rootOf_.find(record.get());
    if (found != rootOf_.end() && found->second.lock() == root) result.push_back(record);
  }
  return result;
}
