/*
 * Builds one process-wide object on first use, whose constructor calls `fetch` and so writes a
 * single debug line.
 */
#include "app/settings/FRRemoteConfigManager.h"

#include "app/model/AdvancedLogger.h"

FRRemoteConfigManager& FRRemoteConfigManager::sharedInstance() {
  static FRRemoteConfigManager manager;
  return manager;
}

FRRemoteConfigManager::FRRemoteConfigManager() { fetch(); }

void FRRemoteConfigManager::fetch() { advancedLogger.debug("remote configuration: none configured, defaults in force"); }
