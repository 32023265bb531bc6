/*
 * Collects error-level log messages under a mutex that lines() also takes to copy them out, and
 * searches the names of the loaded shared objects for a substring.
 */
#include "tests/support/LoggedErrors.h"

#include "platform/foundation/Log.h"

#include <link.h>

#include <cstring>

namespace testsupport {

LoggedErrors::LoggedErrors() {
  foundation::setLogHandler([this](foundation::LogLevel level, std::string_view, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (level == foundation::LogLevel::error) lines_.emplace_back(message);
  });
}

LoggedErrors::~LoggedErrors() {
  foundation::setLogHandler({});
}

std::vector<std::string> LoggedErrors::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool isLibraryMapped(const std::string& name) {
  struct Search {
    const std::string& name;
    bool found;
  } search{name, false};
  // The walk ends when the callback returns non-zero, so it stops at the first match. The match is
  // case-sensitive and may fall in the folder part of the path.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, s->name.c_str())) return 0;
        s->found = true;
        return 1;
      },
      &search);
  return search.found;
}

}  // namespace testsupport
