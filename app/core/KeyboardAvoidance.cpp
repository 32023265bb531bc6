/*
 * Creates the single set of switches on first use.
 */
#include "app/core/KeyboardAvoidance.h"

KeyboardAvoidance& KeyboardAvoidance::shared() {
  static KeyboardAvoidance component;
  return component;
}
