/*
 * Reports facts about the machine and the app from uname, gethostname and a compiled-in version
 * string. Only the idiom is stored, in one atomic that any thread may read or set.
 */
#include "platform/foundation/DeviceInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>

namespace foundation {

namespace {

constexpr const char* kAppVersion = BMA_APP_VERSION;

std::atomic<UserInterfaceIdiom> gIdiom{UserInterfaceIdiom::phone};

utsname systemInfo() {
  utsname info{};
  // A failed call leaves all fields empty: systemName() then says "Linux", while model() and
  // systemVersion() return empty strings.
  if (uname(&info) != 0) return utsname{};
  return info;
}

}  // namespace

std::string DeviceInfo::model() { return systemInfo().machine; }

std::string DeviceInfo::systemName() {
  std::string name = systemInfo().sysname;
  return name.empty() ? "Linux" : name;
}

std::string DeviceInfo::systemVersion() { return systemInfo().release; }

std::string DeviceInfo::deviceName() {
  // Zeroed, with the last byte held back from the call, so a cut name still ends in a null.
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
}

std::string DeviceInfo::appVersion() { return kAppVersion; }

UserInterfaceIdiom DeviceInfo::idiom() { return gIdiom.load(); }

void DeviceInfo::setIdiom(UserInterfaceIdiom idiom) { gIdiom.store(idiom); }

}  // namespace foundation
