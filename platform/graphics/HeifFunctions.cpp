// The libheif functions the HEIF reader calls, each defined here to forward to libheif's own,
// found in the library loaded when the first HEIF picture is read. libheif brings its HEVC and AV1
// codecs (libde265, x265, dav1d, aom) with it: the program links none of them, so a run that shows
// no HEIF picture never maps them.
//
// Each definition repeats the declaration in the header (a list that differs does not compile)
// and is hidden, so that no library loaded later binds to it in libheif's place. When libheif did
// not load, every call fails as for a file libheif cannot read. Any thread.
#include <libheif/heif.h>

#include "platform/foundation/LoadedLibrary.h"

namespace {

foundation::LoadedLibrary& heifLibrary() {
  // Never destroyed: a decode on another thread may still run while the process exits.
  static auto* const library =
      new foundation::LoadedLibrary(BMA_HEIF_LIBRARY, "graphics", "HEIF pictures cannot be read: libheif did not load");
  return *library;
}

constexpr heif_error kNotLoaded{heif_error_Plugin_loading_error, heif_suberror_Unspecified, "libheif did not load"};

}  // namespace

#define BMA_HEIF_HIDDEN __attribute__((visibility("hidden")))

// Forwards the call of `name` with the arguments after `failed`, or gives `failed` when libheif is
// not there.
#define BMA_HEIF_FORWARD(name, failed, ...)                                   \
  static constinit foundation::LoadedFunction function{heifLibrary, #name};   \
  if (auto* call = function.as<decltype(::name)>()) return call(__VA_ARGS__); \
  return failed

BMA_HEIF_HIDDEN heif_context* heif_context_alloc() {
  BMA_HEIF_FORWARD(heif_context_alloc, nullptr, );
}

BMA_HEIF_HIDDEN void heif_context_free(heif_context* context) {
  static constinit foundation::LoadedFunction function{heifLibrary, "heif_context_free"};
  if (auto* call = function.as<decltype(::heif_context_free)>()) call(context);
}

BMA_HEIF_HIDDEN void heif_context_set_maximum_image_size_limit(heif_context* context, int maximum_width) {
  static constinit foundation::LoadedFunction function{heifLibrary, "heif_context_set_maximum_image_size_limit"};
  if (auto* call = function.as<decltype(::heif_context_set_maximum_image_size_limit)>()) call(context, maximum_width);
}

BMA_HEIF_HIDDEN heif_error heif_context_read_from_file(heif_context* context, const char* filename,
                                                       const heif_reading_options* options) {
  BMA_HEIF_FORWARD(heif_context_read_from_file, kNotLoaded, context, filename, options);
}

BMA_HEIF_HIDDEN heif_error heif_context_get_primary_image_handle(heif_context* context, heif_image_handle** handle) {
  BMA_HEIF_FORWARD(heif_context_get_primary_image_handle, kNotLoaded, context, handle);
}

BMA_HEIF_HIDDEN void heif_image_handle_release(const heif_image_handle* handle) {
  static constinit foundation::LoadedFunction function{heifLibrary, "heif_image_handle_release"};
  if (auto* call = function.as<decltype(::heif_image_handle_release)>()) call(handle);
}

BMA_HEIF_HIDDEN int heif_image_handle_get_width(const heif_image_handle* handle) {
  BMA_HEIF_FORWARD(heif_image_handle_get_width, 0, handle);
}

BMA_HEIF_HIDDEN int heif_image_handle_get_height(const heif_image_handle* handle) {
  BMA_HEIF_FORWARD(heif_image_handle_get_height, 0, handle);
}

BMA_HEIF_HIDDEN int heif_image_handle_has_alpha_channel(const heif_image_handle* handle) {
  BMA_HEIF_FORWARD(heif_image_handle_has_alpha_channel, 0, handle);
}

BMA_HEIF_HIDDEN int heif_image_handle_get_number_of_thumbnails(const heif_image_handle* handle) {
  BMA_HEIF_FORWARD(heif_image_handle_get_number_of_thumbnails, 0, handle);
}

BMA_HEIF_HIDDEN int heif_image_handle_get_list_of_thumbnail_IDs(const heif_image_handle* handle, heif_item_id* ids,
                                                                int count) {
  BMA_HEIF_FORWARD(heif_image_handle_get_list_of_thumbnail_IDs, 0, handle, ids, count);
}

BMA_HEIF_HIDDEN heif_error heif_image_handle_get_thumbnail(const heif_image_handle* handle, heif_item_id id,
                                                           heif_image_handle** thumbnail) {
  BMA_HEIF_FORWARD(heif_image_handle_get_thumbnail, kNotLoaded, handle, id, thumbnail);
}

BMA_HEIF_HIDDEN heif_decoding_options* heif_decoding_options_alloc() {
  BMA_HEIF_FORWARD(heif_decoding_options_alloc, nullptr, );
}

BMA_HEIF_HIDDEN void heif_decoding_options_free(heif_decoding_options* options) {
  static constinit foundation::LoadedFunction function{heifLibrary, "heif_decoding_options_free"};
  if (auto* call = function.as<decltype(::heif_decoding_options_free)>()) call(options);
}

BMA_HEIF_HIDDEN heif_error heif_decode_image(const heif_image_handle* handle, heif_image** image,
                                             heif_colorspace colorspace, heif_chroma chroma,
                                             const heif_decoding_options* options) {
  BMA_HEIF_FORWARD(heif_decode_image, kNotLoaded, handle, image, colorspace, chroma, options);
}

BMA_HEIF_HIDDEN const uint8_t* heif_image_get_plane_readonly(const heif_image* image, heif_channel channel,
                                                             int* stride) {
  BMA_HEIF_FORWARD(heif_image_get_plane_readonly, nullptr, image, channel, stride);
}

BMA_HEIF_HIDDEN int heif_image_get_width(const heif_image* image, heif_channel channel) {
  BMA_HEIF_FORWARD(heif_image_get_width, -1, image, channel);
}

BMA_HEIF_HIDDEN int heif_image_get_height(const heif_image* image, heif_channel channel) {
  BMA_HEIF_FORWARD(heif_image_get_height, -1, image, channel);
}

BMA_HEIF_HIDDEN void heif_image_release(const heif_image* image) {
  static constinit foundation::LoadedFunction function{heifLibrary, "heif_image_release"};
  if (auto* call = function.as<decltype(::heif_image_release)>()) call(image);
}
