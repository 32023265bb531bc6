#include "app/model/TextOnImage.h"

namespace {

constexpr const char* kFontName = "Helvetica Light";
constexpr graphics::Color kWhite{1, 1, 1, 1};

}  // namespace

graphics::Image textOnImage(const std::string& text, double fontSize, double xOffset, double yOffset,
                            const graphics::Image& image) {
  // The picture is redrawn on a scale-1 canvas of its size in points, so that offsets and font size
  // are pixels of the result.
  const graphics::Image canvas = image.scale() == 1.0 ? image : image.scaledTo(image.size()).withScale(1);
  const graphics::Size canvasSize = canvas.size();
  const graphics::Size textSize = graphics::Image::measureText(text, kFontName, fontSize);
  const graphics::Point origin{(canvasSize.width - textSize.width) / 2 + xOffset,
                               (canvasSize.height - textSize.height) / 2 + yOffset};
  return canvas.drawingText(text, kFontName, fontSize, kWhite, origin);
}
