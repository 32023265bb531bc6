#include "platform/graphics/JpegReader.h"

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace graphics::jpeg {

namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr int kMaxDirectoryEntries = 1000;

// libjpeg ends a failed decode by calling error_exit, which must not return: it jumps back to the
// decode's start. No object with a destructor lives in the frame it jumps over.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  // Set when the data ran out before the first row of the first scan was read: a header with
  // nothing behind it, which the decoder would turn into a grey picture.
  bool noPicture = false;
};

[[noreturn]] void failDecode(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// Warnings (a damaged stream, data after the end) are not printed: the picture decodes as far as
// it goes, as it does in every other reader.
void ignoreMessage(j_common_ptr) {}

// Notes where the data ended; libjpeg then goes on with made-up data.
void noteWarning(j_common_ptr info, int level) {
  if (level != -1 || info->err->msg_code != JWRN_JPEG_EOF || info->is_decompressor == 0) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= 1 && decompress->input_iMCU_row == 0) {
    reinterpret_cast<ErrorJump*>(info->err)->noPicture = true;
  }
}

#if !defined(JCS_EXTENSIONS)
#error "libjpeg-turbo's extended colour spaces are needed"
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr J_COLOR_SPACE kOutputSpace = JCS_EXT_ARGB;  // 0xffRRGGBB words, stored big end first
#else
constexpr J_COLOR_SPACE kOutputSpace = JCS_EXT_BGRA;  // 0xffRRGGBB words, stored little end first
#endif

ImageOrientation orientationOf(jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    static constexpr unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < sizeof kExif) continue;
    bool exif = true;
    for (size_t i = 0; i < sizeof kExif; ++i) exif = exif && marker->data[i] == kExif[i];
    if (exif) return exifOrientation(marker->data + sizeof kExif, marker->data_length - sizeof kExif);
  }
  return ImageOrientation::up;
}

// Everything from here to the end of the decode may jump back to the setjmp: plain data only.
Decoded decode(std::FILE* file, const std::function<int(int, int)>& reduction,
               const std::function<Destination(int, int)>& allocate, ImageOrientation& orientation) {
  jpeg_decompress_struct info;
  ErrorJump error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = failDecode;
  error.manager.output_message = ignoreMessage;
  error.manager.emit_message = noteWarning;
  // Set once the header showed a colour JPEG: what fails after that fails for every reader.
  volatile bool colour = false;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return colour ? Decoded::unreadable : Decoded::other;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) || info.num_components != 3) {
    jpeg_destroy_decompress(&info);
    return Decoded::other;
  }
  colour = true;
  orientation = orientationOf(info);
  const int factor = reduction(int(info.image_width), int(info.image_height));
  if (factor == 0) {
    jpeg_destroy_decompress(&info);
    return Decoded::unreadable;
  }
  info.scale_num = 1;
  info.scale_denom = factor == 2 || factor == 4 || factor == 8 ? unsigned(factor) : 1;
  info.out_color_space = kOutputSpace;
  jpeg_start_decompress(&info);
  const Destination destination = allocate(int(info.output_width), int(info.output_height));
  if (!destination.pixels || info.output_components != 4 || error.noPicture) {
    jpeg_destroy_decompress(&info);
    return Decoded::unreadable;
  }
  // A stream that ends early still gives every row (the decoder fills in what is missing); a row
  // not given leaves the picture incomplete, and it is refused.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = destination.pixels + size_t(info.output_scanline) * destination.bytesPerLine;
    if (jpeg_read_scanlines(&info, &row, 1) != 1 || error.noPicture) break;
  }
  const bool whole = info.output_scanline == info.output_height && !error.noPicture;
  if (whole) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return whole ? Decoded::whole : Decoded::unreadable;
}

}  // namespace

ImageOrientation exifOrientation(const uint8_t* tiff, size_t size) {
  if (size < 8) return ImageOrientation::up;
  bool bigEndian;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    bigEndian = true;
  } else {
    return ImageOrientation::up;
  }
  auto u16 = [&](size_t at) -> uint32_t {
    return bigEndian ? uint32_t(tiff[at]) << 8 | tiff[at + 1] : uint32_t(tiff[at + 1]) << 8 | tiff[at];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return bigEndian ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  };
  if (u16(2) != 42) return ImageOrientation::up;
  const size_t directory = u32(4);
  if (directory > size - 2) return ImageOrientation::up;
  const int count = int(u16(directory));
  for (int i = 0; i < count && i < kMaxDirectoryEntries; ++i) {
    const size_t entry = directory + 2 + size_t(i) * 12;
    if (entry + 12 > size) break;
    if (u16(entry) == kTagOrientation) {
      return u16(entry + 2) == kTypeShort && u32(entry + 4) >= 1 ? imageOrientationFromExif(int(u16(entry + 8)))
                                                                 : ImageOrientation::up;
    }
  }
  return ImageOrientation::up;
}

Decoded decodeReduced(std::FILE* file, const std::function<int(int, int)>& reduction,
                      const std::function<Destination(int, int)>& allocate, ImageOrientation& orientation) {
  if (!file) return Decoded::other;
  return decode(file, reduction, allocate, orientation);
}

}  // namespace graphics::jpeg
