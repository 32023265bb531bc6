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

// The file's primary picture; null when libheif does not read the file (or it is larger than
// libheif is let read).
Handle primaryPicture(const char* path, Context& context) {
  context.reset(heif_context_alloc());
  if (!context) return nullptr;
  heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
  if (heif_context_read_from_file(context.get(), path, nullptr).code != heif_error_Ok) return nullptr;
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return nullptr;
  return Handle(handle);
}

// The picture's first thumbnail when both its sides are at least `needed` long; null otherwise.
Handle coveringThumbnail(const heif_image_handle* picture, double needed) {
  if (!(needed > 0) || heif_image_handle_get_number_of_thumbnails(picture) < 1) return nullptr;
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_thumbnail_IDs(picture, &id, 1) != 1) return nullptr;
  heif_image_handle* thumbnail = nullptr;
  if (heif_image_handle_get_thumbnail(picture, id, &thumbnail).code != heif_error_Ok) return nullptr;
  Handle held(thumbnail);
  const int width = heif_image_handle_get_width(thumbnail);
  const int height = heif_image_handle_get_height(thumbnail);
  if (std::min(width, height) < needed) return nullptr;
  return held;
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

std::optional<Picture> decode(const char* path, double needed, int64_t maxPixels, Refusal& refusal) {
  refusal = Refusal::unreadable;
  Context context;
  Handle picture = primaryPicture(path, context);
  if (!picture) return std::nullopt;
  const int declaredWidth = heif_image_handle_get_width(picture.get());
  const int declaredHeight = heif_image_handle_get_height(picture.get());
  if (declaredWidth <= 0 || declaredHeight <= 0) return std::nullopt;
  if (int64_t(declaredWidth) * declaredHeight > maxPixels) {
    refusal = Refusal::tooLarge;
    return std::nullopt;
  }
  if (Handle thumbnail = coveringThumbnail(picture.get(), needed)) picture = std::move(thumbnail);
  const int width = heif_image_handle_get_width(picture.get());
  const int height = heif_image_handle_get_height(picture.get());
  if (width <= 0 || height <= 0) return std::nullopt;
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return std::nullopt;
  // A 10-bit picture (a phone's HDR photo) is shown and sent as 8 bits, as every other picture.
  options->convert_hdr_to_8bit = 1;
  heif_image* decodedPointer = nullptr;
  if (heif_decode_image(picture.get(), &decodedPointer, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                        options.get())
          .code != heif_error_Ok) {
    return std::nullopt;
  }
  // The pixels stay in libheif's image: a copy would hold the picture twice at its largest.
  std::shared_ptr<heif_image> decoded(decodedPointer, ImageRelease());
  int stride = 0;
  const uint8_t* rows = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  if (!rows || stride < width * 4) return std::nullopt;
  // The decoded size is the announced one; anything else would be read past its rows.
  if (heif_image_get_width(decoded.get(), heif_channel_interleaved) != width ||
      heif_image_get_height(decoded.get(), heif_channel_interleaved) != height) {
    return std::nullopt;
  }
  refusal = Refusal::none;
  return Picture{width, height,         heif_image_handle_has_alpha_channel(picture.get()) != 0,
                 rows,  size_t(stride), std::move(decoded)};
}

}  // namespace graphics::heif
