#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/ConcurrentDictionary.h"
#include "app/streaming/SSDPExplorer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Url.h"

struct SSDPDescriptionFetch;
struct SSDPActionChain;
struct SSDPLocationMove;

// The app's record of one UPnP device: everything it learns (SSDP headers, description fields,
// control URLs, the last error) as text in `properties`, and the serial queue on which its SOAP
// answers are read. Posts "deviceUpdated" (object: the record) on the thread of the change whenever
// something observers care about changed. Always made with `make`.
//
// Every address it contacts comes from a peer, so it keeps to the peer: descriptions come only
// from the sender of the announcement (or a host on the sender's network that is not this
// computer), control and icon URLs only from the host that served the description, and neither
// follows redirects.
class SSDPDevice : public std::enable_shared_from_this<SSDPDevice> {
 public:
  using ActionArguments = std::vector<std::pair<std::string, std::string>>;
  using ActionAnswer = std::map<std::string, std::string>;

  static std::shared_ptr<SSDPDevice> make(const SSDPHeaders& headers);
  ~SSDPDevice();

  SSDPDevice(const SSDPDevice&) = delete;
  SSDPDevice& operator=(const SSDPDevice&) = delete;

  // Description fetches of all records in flight at once; more wait for a slot. Waiting fetches
  // of records that are gone are dropped; beyond as many as the control point keeps records, the
  // oldest waiting ones give way.
  static constexpr size_t kMaxDescriptionFetches = 16;
  static constexpr size_t kMaxWaitingDescriptionFetches = 256;

  // The queue "renderer" on which this device's SOAP answers are read, made on first use. No
  // network wait runs on it.
  dispatch::SerialQueuePtr queue();

  std::string uuid() const;
  void setUuid(std::string uuid);

  ConcurrentDictionary<std::string, std::string> properties;

  bool isDLNAServer() const;
  // A later SSDP message of the device; main queue. Anyone on the network can announce any UUID,
  // so a message is the device's own only when it comes from the host that has the record (the
  // sender of its accepted announcements, or the host of its location); any other host's
  // announcement changes nothing of the record and is logged once per host (kImpostorLogSeconds).
  // A new LOCATION (the device came back on another port or address under the same UUID) is
  // weighed before it is taken: its description is read first (whatever the 30-s window), and
  // only when that names this UDN do the location and its URLs change, so the device's renderer
  // goes on there. From the device's own host that is all; from another host the location is
  // taken only when the one the record has no longer answers (its description, within
  // kOldLocationCheckSeconds) and the new description names this same UDN. Until then the
  // record's URLs stay where they were, and nothing is sent to the new place but that one read.
  void update(const SSDPHeaders& headers);
  // How long the location a record has may take to give its description when another host
  // announces a new one for its UUID: no answer in this time, and the record may move.
  static constexpr double kOldLocationCheckSeconds = 10;
  // Once the record's location answered such a check, announcements of other hosts are not
  // checked again for this long: a host announcing every second costs the device one read.
  static constexpr double kOldLocationRecheckSeconds = 30;
  // Each other host announcing this UUID is logged at most this often.
  static constexpr double kImpostorLogSeconds = 600;
  // Whether a new location is being weighed (the old one's check or the new description's read in
  // flight). Main queue.
  bool isWeighingLocation() const;
  // The device said goodbye, or its record expired: the record stays gone until the device
  // announces itself again.
  bool isGone() const;
  // The record goes as a farewell makes it go (an expiry does the same).
  void markGone();
  std::string displayName() const;
  std::string deviceKindInfoKey() const;

  // Description (fetch, parse, embedded devices) and the URLs resolved from it. getDescription is
  // called on the main queue; results are stored (and "deviceUpdated" posted) on the main queue or,
  // for a document read from the second attempt's pieces, on the record's `queue()`; never on the
  // HTTP client's thread. At most one fetch starts per 30 s.
  // Relative URLs resolve against the description's URLBase when it has one, else its own URL;
  // URLs on another host than the description's are refused (absent). A renderer's AVTransport
  // service description (its SCPDURL) is read once per location after it: an action list without
  // Pause is kept in the TV's DeviceManners (it does not pause), so the first pause tap knows.
  void getDescription(bool retry);
  std::optional<foundation::Url> iconURL();
  std::optional<std::string> controlURL(const std::string& service);
  // Stops this record's description fetch and the weighing of a new location, in flight or
  // waiting for a slot; their answers are dropped. Callable from any thread; also done when the
  // record is destroyed.
  void cancelDescription();
  // The URL a description announced at `location` is fetched from: `location` itself when its
  // host is the sender (`remoteHost`), or an address on the sender's network that is not this
  // computer's (`localHost` names the receiving address; loopback and this computer's addresses
  // only when the sender is one of them); otherwise `location` with the sender's address as host.
  // Absent when `location` is not an http(s) URL or the sender is unknown.
  static std::optional<std::string> descriptionTarget(const std::string& location,
                                                      const std::optional<std::string>& remoteHost,
                                                      const std::optional<std::string>& localHost);
  // Keys that discovery itself writes (addresses, the description's host, resolved URLs): values
  // from a description or a SOAP answer never replace them.
  static bool isDiscoveryKey(const std::string& key);

  // Sends one SOAP action on this device's queue (actions of one device run one after another);
  // `complete` runs exactly once on the main queue with the answer table. Argument values are raw
  // text: they are XML-escaped here. An answer with "error" is a failure ("UPnPError" with the
  // fault's "errorCode", or a reason with the HTTP status as "errorCode"); an empty table is a
  // success without values. Without a control URL for the service the answer is an error at once.
  // The exchange runs on the asynchronous HTTP client: no thread waits for the device.
  // Call on the main queue. A `command` (the user's Play, Pause, Seek, Stop, a volume) goes
  // before every question (a read of state, position, volume) that has not gone out yet, after the
  // commands before it; still one action at a time.
  enum class Turn { inTurn, command };
  void postAction(const std::string& service, const std::string& action, const std::optional<ActionArguments>& argument,
                  std::function<void(const ActionAnswer&)> complete, Turn turn = Turn::inTurn);
  // Waits (real time, at most `seconds`) until every action posted so far has been answered and
  // its completion is queued on the main queue; false on time-out. For tests, and for the quit,
  // which gives a TV its last command (bounded) before the network stops.
  bool waitForPendingActions(double seconds);
  // Actions posted and not yet answered (the one out and those waiting behind it).
  size_t pendingActions();

  // Tests answer actions in-process instead of over HTTP, on the virtual clock. `transport` gets
  // each action of every record as it goes out (on the main queue) and answers it by calling
  // `reply` on the main queue when it likes, with the status and body the device would send; or
  // never (a request lost): the completion then gets the answer the HTTP client gives at the
  // action's deadline (kActionTimeoutSeconds on the main queue's clock). A reply after the deadline
  // is dropped, as a connection given up is. The chain around it is the real one: one action at a
  // time per record, commands before questions. An empty function puts the HTTP client back.
  struct ActionExchange {
    std::string url;
    std::string service;
    std::string action;
    ActionArguments arguments;
  };
  // Status 0: nothing listens there (the connection is refused).
  struct ActionReply {
    int status = 200;
    std::string body;
  };
  using ActionTransport = std::function<void(const ActionExchange&, std::function<void(const ActionReply&)> reply)>;
  static void setActionExchangeForTesting(ActionTransport transport);
  // How long an action may take before it counts as unanswered.
  static constexpr double kActionTimeoutSeconds = 30;

  // Seconds since 1970 as the record reads them for "aliveTime" and the description throttle.
  // Tests replace the wall clock with their own (an empty function puts it back).
  static double now();
  static void setClockForTesting(std::function<double()> clock);

  static bool isRootDeviceAnnouncement(const SSDPHeaders& headers);
  static bool isExcludedServer(const SSDPHeaders& headers);
  // The uuid of an SSDP message (a NOTIFY or a search answer) that announces a device discovery
  // takes: a root device, or the maker's PC server whatever it names, from a stack other than the
  // excluded ones, with a USN that names a uuid. Absent for any other message; a USN without a
  // uuid is logged.
  static std::optional<std::string> announcedUuid(const SSDPHeaders& headers);
  // Whether the message says goodbye: "ssdp:byebye" in its NTS, in any letter case.
  static bool isFarewell(const SSDPHeaders& headers);
  // The device's identity in a USN, the one rule by which records are told apart: the first
  // non-blank "::" part, trimmed, when it holds "uuid:" ("uuid:1234::upnp:rootdevice" gives
  // "uuid:1234"); absent otherwise.
  static std::optional<std::string> uuidOfUsn(std::string_view usn);
  // The completion every sender of GetProtocolInfo hands to postAction; runs on the main queue.
  static void handleProtocolInfo(const ActionAnswer& answer, const std::shared_ptr<SSDPDevice>& device);

 private:
  explicit SSDPDevice(const SSDPHeaders& headers);

  bool isNewLocation(const SSDPHeaders& headers) const;
  bool isFromDeviceHost(const SSDPHeaders& headers) const;
  // The two ways a new location is weighed (SSDPDeviceDescription.cpp); main queue.
  void weighNewLocation(const SSDPHeaders& headers, bool fromDeviceHost);
  void refuseAnnouncement(const SSDPHeaders& headers, const std::string& why);
  std::shared_ptr<SSDPLocationMove> locationMove();
  std::shared_ptr<SSDPDescriptionFetch> descriptionFetch();
  std::shared_ptr<SSDPActionChain> actionChain();

  // Guards uuid_, queue_, fetch_, actions_ and move_: the record's queue writes the uuid of a description
  // while the main queue reads it, and the HTTP thread asks for the queue.
  mutable std::mutex mutex_;
  std::string uuid_;
  dispatch::SerialQueuePtr queue_;
  std::shared_ptr<SSDPDescriptionFetch> fetch_;
  std::shared_ptr<SSDPActionChain> actions_;
  std::shared_ptr<SSDPLocationMove> move_;
};

using SSDPDevicePtr = std::shared_ptr<SSDPDevice>;
