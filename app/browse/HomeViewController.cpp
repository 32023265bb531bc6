#include "app/browse/HomeViewController.h"

#include "platform/graphics/NamedColor.h"

void HomeViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(graphics::namedColor("HomeBackground"));
}
