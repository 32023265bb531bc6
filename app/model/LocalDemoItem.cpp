/*
 * Answers a demo item's thumbnail request before returning, with a shared picture chosen by type;
 * anything but photo and video gets the audio one.
 */
#include "app/model/LocalDemoItem.h"

#include "app/model/DemoThumbFactory.h"

void LocalDemoItem::thumbnailImage(ImageCompletion completion) {
  if (!completion) return;
  switch (type()) {
    case BAItemType::imageItem:
      completion(DemoThumbFactory::demoPhotoImage());
      return;
    case BAItemType::videoItem:
      completion(DemoThumbFactory::shared().videoThumb());
      return;
    default:
      completion(DemoThumbFactory::shared().audioThumb());
      return;
  }
}
