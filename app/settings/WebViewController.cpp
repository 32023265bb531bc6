/*
 * Supplies the web page screen's view from the nib registry: fromNib registers a plain white view
 * if the name is still free, and loadView falls back to the base class when the registry yields
 * none.
 */
#include "app/settings/WebViewController.h"

#include "platform/graphics/Color.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/View.h"

std::shared_ptr<WebViewController> WebViewController::fromNib() {
  if (!ui::NibRegistry::contains(nibName)) {
    ui::NibRegistry::registerNib(nibName, [] {
      auto view = ui::View::make();
      view->setBackgroundColor(graphics::Color{1, 1, 1, 1});
      return view;
    });
  }
  return std::make_shared<WebViewController>();
}

void WebViewController::loadView() {
  if (auto view = ui::NibRegistry::load(nibName)) {
    setView(std::move(view));
  } else {
    ui::ViewController::loadView();
  }
}
