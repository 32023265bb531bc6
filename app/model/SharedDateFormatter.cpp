#include "app/model/SharedDateFormatter.h"

foundation::DateFormatter& sharedDateFormatter() {
  static auto* formatter = new foundation::DateFormatter();  // used by worker threads until exit
  return *formatter;
}
