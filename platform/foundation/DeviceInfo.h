#pragma once

#include <string>

namespace foundation {

enum class UserInterfaceIdiom { phone, pad };

// Facts about this computer and the app, as the app reports them.
class DeviceInfo {
 public:
  static std::string model();          // the machine's hardware name, e.g. "x86_64"
  static std::string systemName();     // "Linux"
  static std::string systemVersion();  // kernel release
  static std::string deviceName();     // host name
  static std::string appVersion();     // the project version, e.g. "1.0.0"

  // Phone-sized window or a wide (tablet-like) one; set by the window layer, phone by default.
  static UserInterfaceIdiom idiom();
  static void setIdiom(UserInterfaceIdiom idiom);
};

}  // namespace foundation
