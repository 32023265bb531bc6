// The program's entry. Until the window and the launch sequence exist, it opens the log, loads
// the settings and leaves.
#include "app/localmedia/LocalPHServer.h"
#include "components/KeloAccount/KeloClient.h"
#include "app/model/AdvancedLogger.h"
#include "app/model/DataModel.h"
#include "app/model/ServedMedia.h"
#include "app/model/SettingsManager.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/foundation/UserDefaults.h"

int main() {
  DataModel::setLocalServerMaker([] { return std::make_shared<LocalPHServer>(); });
  advancedLogger.logAppDetails();
  // Converted videos and exported songs of an earlier run (also one that was killed) go first.
  clearServedMedia();
  // The account client exists before anything may use it; its server and secret come from the
  // service configuration.
  auto& services = foundation::ServiceConfiguration::shared();
  KeloClient::configure(services.value("account.baseURL", ""), "ovz-seypkz", services.value("account.clientSecret", ""),
                        "kelobma://oauthCallback");
  const auto& settings = *SettingsManager::shared().currentSettings;
  advancedLogger.info("settings: resolution {}, quality {}, transcoding {}, player {}", rawValue(settings.resolution),
                      rawValue(settings.videoQuality), rawValue(settings.transcoding), rawValue(settings.playerType));
  clearServedMedia();
  advancedLogger.shutdown();
  foundation::UserDefaults::resetStandard();
  return 0;
}
