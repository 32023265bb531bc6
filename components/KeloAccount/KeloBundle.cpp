/*
 * Looks up the framework's resource bundle by its fixed name.
 */
#include "components/KeloAccount/KeloBundle.h"

const foundation::Bundle& keloBundle() {
  return foundation::Bundle::named("KeloComponents");
}
