/*
 * Answers a page view's questions about neighbours by looking the given page up in a list that the
 * tests fill and also read by index; past either end the answer is null, which means no page
 * there.
 */
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/PageViewController.h"

namespace uitest {

// A page view's data source over a fixed list of pages, in the list's order.
class PageList : public ui::PageViewControllerDataSource {
 public:
  ui::ViewControllerPtr pageViewControllerBefore(ui::PageViewController&, const ui::ViewControllerPtr& page) override {
    const int index = indexOf(page);
    return index > 0 ? list[index - 1] : nullptr;
  }
  ui::ViewControllerPtr pageViewControllerAfter(ui::PageViewController&, const ui::ViewControllerPtr& page) override {
    const int index = indexOf(page);
    // The size is cast to int so that the comparison stays signed, like the index.
    return index + 1 < static_cast<int>(list.size()) ? list[index + 1] : nullptr;
  }
  // Compares pointers, not titles; -1 means the page is not in the list.
  int indexOf(const ui::ViewControllerPtr& page) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == page) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<ui::ViewControllerPtr> list;
};

}  // namespace uitest
