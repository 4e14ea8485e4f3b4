// JPEG (libjpeg-turbo) and PNG (libpng) in memory, and a window's pixels
// read over X (XComposite when a compositing manager runs, or XGetImage).
#include "platform/image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace image {
namespace {

Rgb shrink(const Rgb& in, int max_side) {
  const int longer = std::max(in.width, in.height);
  if (longer <= max_side || longer == 0) return in;
  const double f = static_cast<double>(max_side) / longer;
  Rgb out;
  out.width = std::max(1, static_cast<int>(in.width * f));
  out.height = std::max(1, static_cast<int>(in.height * f));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  // Box filter: each output pixel averages the input pixels it covers.
  for (int y = 0; y < out.height; ++y) {
    const int y0 = static_cast<int>(y / f), y1 = std::max(y0 + 1, std::min(in.height, static_cast<int>((y + 1) / f)));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(x / f), x1 = std::max(x0 + 1, std::min(in.width, static_cast<int>((x + 1) / f)));
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx, ++n)
          for (int c = 0; c < 3; ++c)
            sum[c] += static_cast<unsigned char>(in.pixels[(static_cast<size_t>(yy) * in.width + xx) * 3 + c]);
      for (int c = 0; c < 3; ++c)
        out.pixels[(static_cast<size_t>(y) * out.width + x) * 3 + c] = static_cast<char>(sum[c] / std::max(n, 1u));
    }
  }
  return out;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void on_jpeg_error(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

std::optional<Rgb> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  Rgb out;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&out.pixels[static_cast<size_t>(d.output_scanline) * out.width * 3]);
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

std::optional<Rgb> decode_png(std::string_view bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGB;
  Rgb out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

}  // namespace

Result<std::string> jpeg_scaled(const Rgb& picture, int max_side, int quality) {
  if (picture.width <= 0 || picture.height <= 0) return fail("the picture came out empty");
  const Rgb small = shrink(picture, max_side);
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(buf);
    return fail("the picture could not be taken");
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(small.width);
  c.image_height = static_cast<JDIMENSION>(small.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(&small.pixels[static_cast<size_t>(c.next_scanline) * small.width * 3]));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

std::optional<Rgb> decode(std::string_view bytes) {
  if (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
    return decode_jpeg(bytes);
  if (bytes.size() > 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes);
  return std::nullopt;
}

Result<std::string> png(const Rgb& picture) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(picture.width);
  img.height = static_cast<png_uint_32>(picture.height);
  img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, picture.pixels.data(), 0, nullptr))
    return fail("the picture could not be written");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, picture.pixels.data(), 0, nullptr))
    return fail("the picture could not be written");
  out.resize(size);
  return out;
}

}  // namespace image

namespace x11 {

namespace {

image::Rgb to_rgb(XImage* img) {
  image::Rgb out;
  out.width = img->width;
  out.height = img->height;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  const auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  };
  const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      char* o = &out.pixels[(static_cast<size_t>(y) * out.width + x) * 3];
      o[0] = static_cast<char>((p & img->red_mask) >> rs);
      o[1] = static_cast<char>((p & img->green_mask) >> gs);
      o[2] = static_cast<char>((p & img->blue_mask) >> bs);
    }
  return out;
}

}  // namespace

bool display_reachable() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

bool compositing_manager_runs(void* display) {
  auto* d = static_cast<Display*>(display);
  const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, cm.c_str(), False)) != None;
}

Result<image::Rgb> window_picture(unsigned long window) {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no X display to take the picture from");
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, window, &attrs) || attrs.map_state != IsViewable) {
    XCloseDisplay(d);
    return fail("the picture could not be taken");
  }
  // A compositing manager keeps every window's own picture, covered parts
  // included; without one, the screen shows what is visible.
  int ev = 0, er = 0;
  Pixmap pixmap = None;
  if (compositing_manager_runs(d) && XCompositeQueryExtension(d, &ev, &er))
    pixmap = XCompositeNameWindowPixmap(d, window);
  XImage* img = XGetImage(d, pixmap != None ? pixmap : window, 0, 0, static_cast<unsigned>(attrs.width),
                          static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (pixmap != None) XFreePixmap(d, pixmap);
  if (!img) {
    XCloseDisplay(d);
    return fail("the picture could not be taken");
  }
  image::Rgb out = to_rgb(img);
  XDestroyImage(img);
  XCloseDisplay(d);
  return out;
}

Result<image::Rgb> screen_picture(int x, int y, int width, int height) {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("no X display to take the picture from");
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int x0 = std::clamp(x, 0, sw), y0 = std::clamp(y, 0, sh);
  const int x1 = std::clamp(x + width, 0, sw), y1 = std::clamp(y + height, 0, sh);
  if (x1 <= x0 || y1 <= y0) {
    XCloseDisplay(d);
    return fail("the picture could not be taken");
  }
  XImage* img = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0),
                          static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  if (!img) {
    XCloseDisplay(d);
    return fail("the picture could not be taken");
  }
  image::Rgb out = to_rgb(img);
  XDestroyImage(img);
  XCloseDisplay(d);
  return out;
}

}  // namespace x11
