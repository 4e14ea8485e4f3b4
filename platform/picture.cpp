// Pictures to JPEG through gdk-pixbuf's loaders, fed from memory.
#include "platform/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

uint64_t be(std::string_view s, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct Box {
  std::string_view type, body;
};

// The boxes laid end to end in `data`, up to the first that does not fit.
std::vector<Box> boxes(std::string_view data) {
  std::vector<Box> out;
  while (data.size() >= 8 && out.size() < 4096) {
    uint64_t size = be(data, 0, 4);
    size_t header = 8;
    if (size == 1) {
      if (data.size() < 16) break;
      size = be(data, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size();
    }
    if (size < header || size > data.size()) break;
    out.push_back({data.substr(4, 4), data.substr(header, size - header)});
    data.remove_prefix(size);
  }
  return out;
}

// The largest size a HEIF file declares for any of its images (meta >
// iprp > ipco > ispe), in pixels; none when it declares none.
std::optional<uint64_t> heif_pixels(std::string_view bytes) {
  std::optional<uint64_t> most;
  for (const Box& meta : boxes(bytes)) {
    if (meta.type != "meta" || meta.body.size() < 4) continue;
    for (const Box& iprp : boxes(meta.body.substr(4)))
      if (iprp.type == "iprp")
        for (const Box& ipco : boxes(iprp.body))
          if (ipco.type == "ipco")
            for (const Box& p : boxes(ipco.body))
              if (p.type == "ispe" && p.body.size() >= 12)
                most = std::max(most.value_or(0), be(p.body, 4, 4) * be(p.body, 8, 4));
  }
  return most;
}

bool too_many(int64_t width, int64_t height) { return width * height > kMostPixels; }

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (!too_many(width, height)) return;
  *static_cast<bool*>(refused) = true;
  // A size of 0 tells the format's reader to stop before it allocates.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

Result<std::string> to_jpeg(std::string_view bytes, int quality) {
  // The HEIF loader decodes the whole picture before it offers the size,
  // so its declared size is read from the file first.
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") {
    const auto pixels = heif_pixels(bytes);
    if (!pixels) return fail("the picture's size cannot be read");
    if (*pixels > static_cast<uint64_t>(kMostPixels)) return fail(std::string(kTooLarge));
  }
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  bool refused = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &refused);
  GError* err = nullptr;
  // Fed in pieces, so nothing more goes in once the size is refused.
  constexpr size_t kPiece = 64 * 1024;
  for (size_t at = 0; at < bytes.size() && !refused; at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, &err)) {
      gdk_pixbuf_loader_close(loader.get(), nullptr);
      if (refused) {
        g_clear_error(&err);
        return fail(std::string(kTooLarge));
      }
      return fail(take_message(err, "no loader knows this picture"));
    }
  }
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &err);
  if (refused) {
    g_clear_error(&err);
    return fail(std::string(kTooLarge));
  }
  if (!closed) return fail(take_message(err, "the picture is cut short"));
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!loaded) return fail("no loader knows this picture");
  // A loader that never told its size is held to the same limit here.
  if (too_many(gdk_pixbuf_get_width(loaded), gdk_pixbuf_get_height(loaded))) return fail(std::string(kTooLarge));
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
