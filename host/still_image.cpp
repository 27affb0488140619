#include "host/still_image.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace cadeno_host {
namespace {

// A picture the host could carry and memory could hold: sides of 1 to 32768 pixels, and no more
// than 2^28 pixels (768 MiB of R,G,B).
constexpr int64_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = int64_t{1} << 28;

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool sizeUsable(int64_t w, int64_t h, const std::string& path, std::string* error) {
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    return fail(error, path + ": picture size " + std::to_string(w) + "x" + std::to_string(h) +
                           " is outside 1x1 to 32768x32768 (at most 2^28 pixels)");
  }
  return true;
}

bool readPng(const std::string& path, RgbImage* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    return fail(error, path + ": not a readable PNG (" + png.message + ")");
  }
  if (!sizeUsable(png.width, png.height, path, error)) {
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGB;  // grey, palette and alpha pictures are turned into R,G,B
  try {
    image->pixels.assign(PNG_IMAGE_SIZE(png), 0);
  } catch (const std::bad_alloc&) {
    png_image_free(&png);
    return fail(error, path + ": not enough memory for the picture");
  }
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    const std::string message = png.message;
    png_image_free(&png);
    return fail(error, path + ": malformed PNG (" + message + ")");
  }
  image->width = static_cast<int32_t>(png.width);
  image->height = static_cast<int32_t>(png.height);
  return true;
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];  // the first warning, empty when none
};

void jpegErrorExit(j_common_ptr info) {
  JpegError* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// libjpeg reports corrupt or missing data (a truncated file, damaged entropy data) as warnings at level
// -1 and goes on with grey in place of the lost part; such a picture is refused rather than read as if
// it were whole. Trace messages (levels 0 and up) are dropped.
void jpegWarning(j_common_ptr info, int level) {
  JpegError* e = reinterpret_cast<JpegError*>(info->err);
  if (level < 0 && e->warning[0] == '\0') (*info->err->format_message)(info, e->warning);
}

// Decodes with libjpeg's error exits turned into a jump back here; only plain data lives across the
// jump (the pixels are written into a buffer allocated before decoding starts).
bool readJpeg(const std::string& path, RgbImage* image, std::string* error) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return fail(error, path + ": cannot open: " + std::strerror(errno));
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = jpegErrorExit;
  err.manager.emit_message = jpegWarning;
  err.message[0] = '\0';
  err.warning[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return fail(error, path + ": malformed JPEG (" + err.message + ")");
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, in);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  if (!sizeUsable(info.image_width, info.image_height, path, error)) {
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return false;
  }
  uint8_t* pixels = nullptr;
  const size_t rowBytes = static_cast<size_t>(info.image_width) * 3;
  try {
    image->pixels.assign(rowBytes * info.image_height, 0);
    pixels = image->pixels.data();
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return fail(error, path + ": not enough memory for the picture");
  }
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + rowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  image->width = static_cast<int32_t>(info.image_width);
  image->height = static_cast<int32_t>(info.image_height);
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  if (err.warning[0] != '\0') return fail(error, path + ": malformed JPEG (" + err.warning + ")");
  return true;
}

}  // namespace

StillKind sniffKind(const uint8_t* head, size_t n) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(head, kPng, 8) == 0) return StillKind::kPng;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return StillKind::kJpeg;
  if (n >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0) return StillKind::kY4m;
  return StillKind::kUnknown;
}

bool readStill(const std::string& path, StillKind kind, RgbImage* image, std::string* error) {
  if (kind == StillKind::kPng) return readPng(path, image, error);
  if (kind == StillKind::kJpeg) return readJpeg(path, image, error);
  return fail(error, path + ": not a PNG or JPEG picture");
}

bool writePng(const std::string& path, const RgbImage& image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
    return fail(error, path + ": cannot write PNG (" + png.message + ")");
  }
  return true;
}

}  // namespace cadeno_host
