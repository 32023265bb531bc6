#pragma once

#include <string>

#include "platform/cast/DiscoveryManager.h"
#include "platform/cast/SessionManager.h"

namespace cast {

struct CastOptions {
  std::string receiverApplicationId = kDefaultMediaReceiverApplicationId;
  // Both off: discovery starts as soon as the context is configured.
  bool startDiscoveryAfterFirstTapOnCastButton = false;
  bool disableDiscoveryAutostart = false;
};

// The process-wide cast sender: one discovery manager and one session manager, configured once.
// Lives until the process ends.
//
// Thread contract: used on the main queue only.
class Context {
 public:
  // Makes the shared context with `options`; later calls change nothing. Starts discovery unless
  // the options say otherwise.
  static void setSharedInstance(const CastOptions& options);
  // The shared context, made with default options when nobody configured it.
  static Context& shared();

  const CastOptions& options() const { return options_; }
  DiscoveryManager& discoveryManager() { return discovery_; }
  SessionManager& sessionManager() { return sessions_; }

 private:
  explicit Context(const CastOptions& options);

  CastOptions options_;
  DiscoveryManager discovery_;
  SessionManager sessions_;
};

}  // namespace cast
