#include "platform/graphics/HeifReader.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace graphics::heif {

namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

// The file's primary picture; null when libheif does not read the file.
Handle primaryPicture(const char* path, Context& context) {
  context.reset(heif_context_alloc());
  if (!context) return nullptr;
  if (heif_context_read_from_file(context.get(), path, nullptr).code != heif_error_Ok) return nullptr;
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return nullptr;
  return Handle(handle);
}

}  // namespace

bool isHeif(const uint8_t* head, size_t size) {
  if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  // Still pictures and sequences coded with HEVC, and the generic brands that every HEIF reader
  // takes (a phone's HEIC often names "mif1" first).
  static constexpr std::array<std::string_view, 8> kBrands = {"heic", "heix", "heim", "heis",
                                                              "hevc", "hevx", "mif1", "msf1"};
  const std::string_view brand(reinterpret_cast<const char*>(head + 8), 4);
  return std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end();
}

std::optional<std::pair<int, int>> pixelSize(const char* path) {
  Context context;
  Handle picture = primaryPicture(path, context);
  if (!picture) return std::nullopt;
  const int width = heif_image_handle_get_width(picture.get());
  const int height = heif_image_handle_get_height(picture.get());
  if (width <= 0 || height <= 0) return std::nullopt;
  return std::pair{width, height};
}

bool decode(const char* path, const std::function<jpeg::Destination(int, int, bool)>& allocate) {
  Context context;
  Handle picture = primaryPicture(path, context);
  if (!picture) return false;
  const int width = heif_image_handle_get_width(picture.get());
  const int height = heif_image_handle_get_height(picture.get());
  if (width <= 0 || height <= 0) return false;
  const jpeg::Destination destination =
      allocate(width, height, heif_image_handle_has_alpha_channel(picture.get()) != 0);
  if (!destination.pixels) return false;
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return false;
  // A 10-bit picture (a phone's HDR photo) is shown and sent as 8 bits, as every other picture.
  options->convert_hdr_to_8bit = 1;
  heif_image* decodedPointer = nullptr;
  if (heif_decode_image(picture.get(), &decodedPointer, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                        options.get())
          .code != heif_error_Ok) {
    return false;
  }
  std::unique_ptr<heif_image, ImageRelease> decoded(decodedPointer);
  int stride = 0;
  const uint8_t* rows = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (!rows || stride < width * 4) return false;
  // The decoded size is the announced one; anything else would not fit the destination.
  if (heif_image_get_width(decoded.get(), heif_channel_interleaved) != width ||
      heif_image_get_height(decoded.get(), heif_channel_interleaved) != height) {
    return false;
  }
  for (int y = 0; y < height; ++y) {
    std::memcpy(destination.pixels + destination.bytesPerLine * size_t(y), rows + size_t(stride) * size_t(y),
                size_t(width) * 4);
  }
  return true;
}

}  // namespace graphics::heif
