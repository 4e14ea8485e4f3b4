#pragma once
// The notch island's native side: its layout for the current monitor and
// the "notch_mode" setting, the transparent "notch" window's frame, keeping
// it in place, letting clicks through except over the island, and placing
// the voice overlay where the island begins. The island keeps to the work
// area, below the desktop's panels.
//
// Layout coordinates are points with the origin at the bottom-left corner
// of the primary monitor and y growing up; the island rectangle the page
// reports is relative to the window's top-left corner, y down. A Linux
// monitor has no camera notch, so "auto" lays the island out floating.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/notch.h"

namespace storage {
class Storage;
}

namespace notch {

struct Layout {
  std::string mode;  // "notch", "floating", "off"; empty before the first layout
  bool has_notch = false;
  double notch_width = 0;
  double notch_height = 0;
  double menu_bar_height = 0;
  double width = 0;
  double height = 0;
  double panel_width = 0;
  double wing_width = 0;
  double panel_top = 0;
  bool operator==(const Layout&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// One monitor as the layout sees it.
struct ScreenInfo {
  Rect frame;
  Rect visible;           // the frame less the desktop's panels
  double top_inset = 0;   // the camera notch's height; 0 on every Linux monitor
  double aux_left = 0;    // widths of the areas beside the notch
  double aux_right = 0;
};

// What one layout decides: the layout, the window's frame (none when off or
// without a screen) and the chosen screen's frame.
struct Placement {
  Layout layout;
  std::optional<Rect> panel;
  std::optional<Rect> screen;
};

// The layout for `mode_setting` on the screens (the first with a notch,
// else the first).
Placement compute_layout(std::string_view mode_setting, const std::vector<ScreenInfo>& screens);
// "notch-layout" payload; a non-finite number is written as null.
std::string layout_json(const Layout& layout);
// The "[notch] layout: ..." line.
std::string layout_line(const Layout& layout);
// How far the window's origin is from the frame, when more than the
// snap-back tolerance.
std::optional<double> snap_distance(const Rect& frame, double x, double y);
// Whether the pointer (layout coordinates) lies over the island.
bool pointer_inside(const Rect& frame, const HitRect& island, double mx, double my);
// The frame grown to `needed` (rounded up) with its top edge kept, and its
// bottom edge no lower than `within`'s; none when it is tall enough
// already or cannot grow.
std::optional<Rect> grown_frame(const Rect& frame, double needed, const std::optional<Rect>& within = std::nullopt);
// Top-left point of the voice overlay in layout coordinates: x and the y of
// the panel's top edge; none without a screen.
std::optional<shell::App::Point> overlay_origin(const Layout& layout, const std::optional<Rect>& screen);
// Between desktop rectangles (y down) and layout rectangles (y up); the
// same flip both ways. `primary_bottom` is the primary monitor's bottom
// edge on the desktop.
Rect flip(const Rect& r, double primary_bottom);

// "auto", "floating" or "off" as stored; anything else "auto".
std::string mode(const storage::Storage& store);
// A copy of the last layout, or the default layout.
Layout layout();

// Window work; main thread unless said otherwise.
void apply_on_main(shell::App& app);
// Any thread: schedules apply_on_main.
void relayout(shell::App& app);
void install_observers(shell::App& app);
void reassert(shell::App& app);
// Any thread: schedules reassert.
void reassert_on_main(shell::App& app);
void emit_pointer(shell::App& app);
// The pointer is looked at every 50 ms only while the window has a frame
// and the island shows or notes are being taken; this starts or ends those
// looks after a change of any of the three. Start-up's observers, the
// layout and the page's island reports call it.
void update_pointer_watch(shell::App& app);
// Whether the looks are running.
bool pointer_watched_for_tests();
void grow_canvas(shell::App& app, double needed);
void snap_back(shell::App& app);
void place_overlay(shell::App& app);
void show_window(shell::App& app);
void set_frame(shell::App& app, const Rect& frame);
// Keeps only the island drawn on a desktop that cannot show see-through
// windows.
void fit_drawn_area(shell::App& app);

}  // namespace notch
