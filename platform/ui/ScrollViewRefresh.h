#pragma once

#include <functional>
#include <memory>

#include "platform/ui/RefreshFooterView.h"
#include "platform/ui/RefreshHeaderView.h"
#include "platform/ui/ScrollView.h"

namespace ui {

// What list screens call on their table or collection view to give it pull-to-refresh strips.
// Main thread only; `beginRefreshing` callbacks run on the main thread, synchronously inside the
// strip's change to refreshing, and start the load that the screen later ends with
// headerEndRefreshing or footerEndRefreshing.

// Adds a header strip, as wide as the main screen, above the content. Returns the strip, which
// the scroll view holds.
std::shared_ptr<RefreshHeaderView> addHeader(ScrollView& scrollView, std::function<void()> beginRefreshing);
// Adds a footer strip below the content.
std::shared_ptr<RefreshFooterView> addFooter(ScrollView& scrollView, std::function<void()> beginRefreshing);

// These act on every strip of the kind among the scroll view's direct subviews.
void headerBeginRefreshing(ScrollView& scrollView);
void headerEndRefreshing(ScrollView& scrollView);
void footerEndRefreshing(ScrollView& scrollView);
void setFooterHidden(ScrollView& scrollView, bool hidden);

}  // namespace ui
