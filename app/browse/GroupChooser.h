#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/View.h"

// The pieces the library screens share: the drop-down group chooser over the filter bar and the
// tab list that slides in under the top bar. Main thread only.

struct GroupChooser {
  std::shared_ptr<ui::SegmentedControl> segments;
  std::shared_ptr<ui::Button> dimming;  // the layer behind it; a tap closes the chooser
};

// Puts a scrolling segmented control of `titles` (`height` high, `width` wide, at the top of the
// safe area) with the drop-down arrow 23 points from its end on a wide screen and 19 on a narrow
// one, and a faint layer over the rest of `host` below it. The arrow keeps the bar's end to itself:
// a title that would reach into its room is covered whole, and the segments scroll clear of it.
// `selected` is marked without telling `onChosen`, which hears the segments the user picks;
// `onDimmingTap` a tap on the layer or on the arrow, each of which folds the chooser up.
GroupChooser showGroupChooser(ui::View& host, std::vector<std::string> titles, double width, double height,
                              std::optional<int> selected, std::function<void(int)> onChosen,
                              std::function<void()> onDimmingTap);

// Slides `list` in under the top of `host`'s safe area (`in`) or out below its own height over
// `duration` seconds; when it has gone out, `hideIfStillOwner` hides it unless a later slide took
// it over.
void slideTabList(ui::View& host, const ui::ViewPtr& list, bool in, double duration,
                  std::function<void()> hideIfStillOwner);
