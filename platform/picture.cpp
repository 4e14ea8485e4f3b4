// Pictures to JPEG through gdk-pixbuf's loaders, fed from memory.
#include "platform/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "platform/image.h"

namespace picture {
namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

std::string take_message(GError* err, const char* otherwise) {
  std::string m = err && err->message ? err->message : otherwise;
  if (err) g_error_free(err);
  return m;
}

}  // namespace

Result<std::string> to_jpeg(std::string_view bytes, int quality) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  GError* err = nullptr;
  const bool fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
  if (!fed) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return fail(take_message(err, "no loader knows this picture"));
  }
  if (!gdk_pixbuf_loader_close(loader.get(), &err)) return fail(take_message(err, "the picture is cut short"));
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!loaded) return fail("no loader knows this picture");
  // Phone pictures are often stored sideways with a tag saying so.
  std::unique_ptr<GdkPixbuf, Unref> upright(gdk_pixbuf_apply_embedded_orientation(loaded));
  GdkPixbuf* pb = upright ? upright.get() : loaded;
  if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
    return fail("the picture's colours cannot be read");

  image::Rgb rgb;
  rgb.width = gdk_pixbuf_get_width(pb);
  rgb.height = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  rgb.pixels.resize(static_cast<size_t>(rgb.width) * rgb.height * 3);
  for (int y = 0; y < rgb.height; ++y) {
    const guchar* row = px + static_cast<size_t>(y) * stride;
    char* out = rgb.pixels.data() + static_cast<size_t>(y) * rgb.width * 3;
    for (int x = 0; x < rgb.width; ++x) {
      const guchar* p = row + static_cast<size_t>(x) * channels;
      for (int c = 0; c < 3; ++c) {
        // JPEG has no transparency: blend what is see-through onto white.
        const unsigned v = alpha ? (p[c] * p[3] + 255u * (255u - p[3])) / 255u : p[c];
        out[x * 3 + c] = static_cast<char>(v);
      }
    }
  }
  return image::jpeg_scaled(rgb, std::max(rgb.width, rgb.height), quality);
}

}  // namespace picture
