#pragma once

// For code that draws with Qt (the display layer): an image's pixels without a copy.

#include <QImage>

#include "platform/graphics/Image.h"
