#pragma once

#include "platform/foundation/DateFormatter.h"

// The app's one date formatter: album titles without a name of their own and the dates of this
// computer's photos and videos in DIDL-Lite. The local sources set its format when they are made.
// Safe to use from any thread.
foundation::DateFormatter& sharedDateFormatter();

// The format the local sources give it ("March 05, 2021").
inline constexpr const char* kLocalSourceDateFormat = "MMMM dd, yyyy";
