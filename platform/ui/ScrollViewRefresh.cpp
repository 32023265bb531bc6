/*
 * Gives a scroll view its refresh strips and drives them later without storing a handle: each call
 * finds them again by walking the direct subviews and testing their dynamic type. Both add
 * functions share one template that builds, attaches and wires a strip. The begin, end and hide
 * functions apply one method to every strip found, so they do nothing on a scroll view without a
 * strip of that kind.
 */
#include "platform/ui/ScrollViewRefresh.h"

#include "platform/ui/Screen.h"

#include <utility>
#include <vector>

namespace ui {

namespace {

template <typename Strip>
std::shared_ptr<Strip> addStrip(ScrollView& scrollView, std::function<void()> beginRefreshing) {
  auto strip = Strip::make({{0, 0}, {Screen::main().bounds().size.width, RefreshBaseView::stripHeight}});
  scrollView.addSubview(strip);
  strip->beginRefreshingCallback = std::move(beginRefreshing);
  strip->setState(RefreshState::normal);
  return strip;
}

// A copy, so that a strip's reaction cannot disturb the walk over the subviews.
template <typename Strip>
std::vector<std::shared_ptr<Strip>> strips(const ScrollView& scrollView) {
  std::vector<std::shared_ptr<Strip>> found;
  for (const auto& subview : scrollView.subviews()) {
    // The cast gives null for subviews of another kind. A match shares ownership, so the strip
    // stays alive through the caller's loop even if its reaction takes it out of the scroll view.
    if (auto strip = std::dynamic_pointer_cast<Strip>(subview)) found.push_back(std::move(strip));
  }
  return found;
}

}  // namespace

std::shared_ptr<RefreshHeaderView> addHeader(ScrollView& scrollView, std::function<void()> beginRefreshing) {
  return addStrip<RefreshHeaderView>(scrollView, std::move(beginRefreshing));
}

std::shared_ptr<RefreshFooterView> addFooter(ScrollView& scrollView, std::function<void()> beginRefreshing) {
  return addStrip<RefreshFooterView>(scrollView, std::move(beginRefreshing));
}

void headerBeginRefreshing(ScrollView& scrollView) {
  for (const auto& header : strips<RefreshHeaderView>(scrollView)) header->beginRefreshing();
}

void headerEndRefreshing(ScrollView& scrollView) {
  for (const auto& header : strips<RefreshHeaderView>(scrollView)) header->endRefreshing();
}

void footerEndRefreshing(ScrollView& scrollView) {
  for (const auto& footer : strips<RefreshFooterView>(scrollView)) footer->endRefreshing();
}

void setFooterHidden(ScrollView& scrollView, bool hidden) {
  for (const auto& footer : strips<RefreshFooterView>(scrollView)) footer->setHidden(hidden);
}

}  // namespace ui
