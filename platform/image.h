#pragma once
// Pictures in memory: a window's pixels, shrunk and written as JPEG, and
// pictures read from JPEG or PNG bytes and written as PNG for pasting; and
// whether a compositing manager keeps the windows' pictures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace image {

// 8-bit RGB, rows top to bottom, no padding.
struct Rgb {
  int width = 0, height = 0;
  std::string pixels;  // width * height * 3 bytes
};

// Scaled down so the longer side is at most `max_side` (never up), as JPEG.
Result<std::string> jpeg_scaled(const Rgb& picture, int max_side, int quality);
// JPEG or PNG bytes; none for anything else or a broken picture.
std::optional<Rgb> decode(std::string_view bytes);
Result<std::string> png(const Rgb& picture);

}  // namespace image

namespace x11 {
// The pixels of one top-level window: from the compositor's copy when a
// compositing manager runs (covered parts included), else from the screen.
Result<image::Rgb> window_picture(unsigned long window);
// The pixels of a rectangle of the whole screen (the root window), in
// pixels, clipped to the screen; fails when nothing of it is on screen.
Result<image::Rgb> screen_picture(int x, int y, int width, int height);
// Whether an X display can be opened at all.
bool display_reachable();
// Whether a compositing manager owns the default screen of `display` (a
// Display*): the _NET_WM_CM_S{screen} selection has an owner.
bool compositing_manager_runs(void* display);
}  // namespace x11
