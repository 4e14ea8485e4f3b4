#pragma once
// How AT-SPI trees are handed to the capture rules, which were written for
// another desktop's accessibility tree: a notebook shows only its open page,
// an element whose text is its own (a web page's <div>, a paragraph around
// links) becomes runs of static text around its children, and documents and
// frames that are not on screen (background tabs, hidden frames) and the
// status bar and rulers (the app's state, not what the user reads) are not
// there at all. Whether any other element shows is told to the reader,
// which leaves out what does not.
// The role and state numbers of the AT-SPI D-Bus protocol (constants only).
#include <atspi/atspi-constants.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ax::present {

// The character an element's text holds in place of each embedded child.
inline constexpr std::string_view kEmbedded = "\xEF\xBF\xBC";

// One presented child: one of the element's own children (by index), or a
// run of its own text.
struct Piece {
  std::optional<size_t> child;
  std::string run;
  bool operator==(const Piece&) const = default;
};

// The protocol's own name of a role ("push button", "document web"); empty
// for a number it does not define.
std::string_view atspi_role_name(AtspiRole r);

// The AX role an AT-SPI role is read as; `multi_line` decides between the
// two text roles, other roles ignore it.
std::string role_name(AtspiRole r, bool multi_line);
// Roles whose text is their value (read through the Text interface).
bool reads_text(AtspiRole r);
// Roles whose Text is read at all: those, and the text containers.
bool wants_text(AtspiRole r);
// A text without its embedded-object characters.
std::string strip_embedded(std::string s);

// Container roles whose own text is read (the reader takes no text from a
// container, so it is handed over as runs).
bool text_container(AtspiRole r);
// Roles whose own text is handed over as runs even when they hold no
// child: the containers, and the blocks of a web page whose text is
// neither their name nor a value (a paragraph, a list item, an article).
// Chromium keeps such text on the block itself, where other engines give
// it static text children; the post readers read static texts only.
bool runs_without_children(AtspiRole r);

// The pieces an element with this role, own text (embedded objects kept)
// and number of children is presented as; none when it is presented as it
// is: no run of its text holds anything but white space, a text role whose
// text embeds no child and that is no block of runs_without_children (its
// text is its value, as before), or children that are not all embedded in
// the text (their text is their own).
std::optional<std::vector<Piece>> runs(AtspiRole r, std::string_view text, size_t child_count);

// What the reader sees as the value of an element whose Text read `raw`:
// none where the text is handed over as runs of children instead.
std::optional<std::string> presented_value(AtspiRole r, const std::optional<std::string>& raw, size_t child_count);

// Roles whose screen state is read: every role outside web pages; inside
// them only documents, frames and tabs (a page is read whole, so the state
// of its blocks would be asked for nothing). And the roles whose size is
// asked too: documents, frames and the panes that hide by shrinking.
bool needs_state(AtspiRole r, bool in_web_page);
bool needs_extents(AtspiRole r);

// Whether an element of this role is off screen: a document or frame
// without the showing state, or with no area.
bool off_screen(AtspiRole r, bool showing, std::optional<std::pair<int, int>> size);

// Whether an element shows: it has the showing and visible states and, when
// its size is known, some area (a size below 0 is no size: web engines give
// their blocks none). A closed menu or popover and a hidden panel lack the
// states, and so does everything inside them.
bool shows(bool showing, bool visible, std::optional<std::pair<int, int>> size);

// GTK 4 sets "showing" on windows but not on the widgets inside them: there
// an element of a window that shows counts as showing when it is visible.
bool showing_state(bool showing, bool visible, bool toolkit_marks_showing);

// What an app's accessibility adaptor answers, told by its toolkit's name
// and version (org.a11y.atspi.Application). Qt 5's adaptor dies on a
// Properties.GetAll, so only the adaptors known to take it are asked that
// way; the others, and an app whose toolkit cannot be read, are asked one
// property at a time. GTK 4 has no screen coordinates (it logs a warning
// for every such call), and Qt 5 gets sizes wrong in window coordinates:
// each is asked in the coordinates it gets right.
struct Toolkit {
  bool marks_showing = true;
  bool takes_get_all = false;
  // AT-SPI coordinate types: for an element's size and frame, and for a
  // view's extents and the points asked inside it (the two must agree).
  uint32_t frame_coords = ATSPI_COORD_TYPE_SCREEN;
  uint32_t view_coords = ATSPI_COORD_TYPE_SCREEN;
  // The end offset that asks for an element's text to its end. GTK 4
  // clamps the protocol's -1 to the start, so each of its labels reads
  // empty; an offset past the end it clamps to the end.
  int32_t text_end = -1;
};
Toolkit toolkit(std::string_view name, std::string_view version);

// Tables and sheets can report billions of children (a spreadsheet 2^31):
// asking for them all makes the app build every cell and stop answering.
// Above this many, only what shows is read, through points on screen.
constexpr int kMaxListedChildren = 1000;
bool lists_children(int child_count);
// The points on screen, row by row, that the cells showing in an element at
// (x, y) of w x h are looked up at: a grid fine enough for a sheet's
// smallest usual cells, coarser for a big element so that at most
// kMaxProbes points are asked. None for an element of no area.
constexpr int kMaxProbes = 800;
std::vector<std::pair<int, int>> probe_points(int x, int y, int w, int h);
// The (row, column) cells from the top left cell that shows to the bottom
// right one, row by row: at most kMaxProbes, whole rows from the top (and
// at most kMaxProbes columns). None when the corners are not in order.
std::vector<std::pair<int, int>> cell_range(int first_row, int first_col, int last_row, int last_col);

// Roles that hold the app's state rather than what the user reads (a word
// processor's status bar and rulers): never handed to the reader.
bool chrome(AtspiRole r);
// A menu bar, a menu or one of its items, or a toolbar: the reader and its
// search for web pages read nothing below them.
bool menu_or_toolbar(AtspiRole r);

// Of a page tab list's tabs (selected, showing), the one whose page is
// shown: the selected tab, else the first showing one.
struct TabState {
  bool page_tab = false;
  bool selected = false;
  bool showing = false;
};
std::optional<size_t> open_page(const std::vector<TabState>& tabs);

// Parts of the app in front that come into view (a message's page laid
// out after the read its opening brought) ask for one more read: once
// their changes have settled for kSettleNs, and at most once every
// kEveryNs, so an app that keeps showing and hiding things is not read in
// a loop. Times are monotonic nanoseconds, given by the caller.
class ShownChanges {
 public:
  static constexpr int64_t kSettleNs = 300'000'000;
  static constexpr int64_t kEveryNs = 5'000'000'000;
  void changed(int64_t now_ns);
  // True once for each settled run of changes, when the read is due.
  bool due(int64_t now_ns);

 private:
  std::optional<int64_t> last_change_, last_due_;
};

// What decides how an element's children are presented.
struct Facts {
  std::optional<AtspiRole> role;
  bool showing = false, selected = false, visible = false;
  std::optional<std::pair<int, int>> size;
  std::optional<std::string> text;  // embedded objects kept
};

// An element's children as the reader sees them, from its facts and its
// children's: a page tab list stands for its open page's children (one
// piece with `open_page`, whose own presented children take its place),
// documents and frames off screen and chrome are left out, and an element
// whose own
// text is read as runs holds those runs around its children.
struct Presented {
  std::vector<Piece> pieces;
  bool open_page = false;  // pieces[0].child is the page whose children are meant
};
Presented children(const Facts& own, const std::vector<Facts>& kids);

}  // namespace ax::present
