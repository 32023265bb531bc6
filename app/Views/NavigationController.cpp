/*
 * Forwards both rotation questions to the top screen at the moment of asking, so the answers
 * change as screens come and go.
 */
#include "app/Views/NavigationController.h"

ui::InterfaceOrientationMask NavigationController::supportedInterfaceOrientations() const {
  if (auto top = topViewController()) return top->supportedInterfaceOrientations();
  return ui::NavigationController::supportedInterfaceOrientations();
}

bool NavigationController::shouldAutorotate() const {
  if (auto top = topViewController()) return top->shouldAutorotate();
  return ui::NavigationController::shouldAutorotate();
}
