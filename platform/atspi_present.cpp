// The Linux shapes of an accessibility tree, presented in the shape the
// capture rules read.
#include "platform/atspi_present.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>

namespace ax::present {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

// The protocol's role names, in the order of its role numbers.
constexpr std::array<std::string_view, 130> kRoleNames = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas", "check box",
    "check menu item", "color chooser", "column header", "combo box", "date editor", "desktop icon",
    "desktop frame", "dial", "dialog", "directory pane", "drawing area", "file chooser", "filler",
    "focus traversable", "font chooser", "frame", "glass pane", "html container", "icon", "image",
    "internal frame", "label", "layered pane", "list", "list item", "menu", "menu bar", "menu item",
    "option pane", "page tab", "page tab list", "panel", "password text", "popup menu", "progress bar",
    "push button", "radio button", "radio menu item", "root pane", "row header", "scroll bar", "scroll pane",
    "separator", "slider", "spin button", "split pane", "status bar", "table", "table cell",
    "table column header", "table row header", "tearoff menu item", "terminal", "text", "toggle button",
    "tool bar", "tool tip", "tree", "tree table", "unknown", "viewport", "window", "extended", "header",
    "footer", "paragraph", "ruler", "application", "autocomplete", "editbar", "embedded", "entry", "chart",
    "caption", "document frame", "heading", "page", "section", "redundant object", "form", "link",
    "input method window", "table row", "tree item", "document spreadsheet", "document presentation",
    "document text", "document web", "document email", "comment", "list box", "grouping", "image map",
    "notification", "info bar", "level bar", "title bar", "block quote", "audio", "video", "definition",
    "article", "landmark", "log", "marquee", "math", "rating", "timer", "static", "math fraction", "math root",
    "subscript", "superscript", "description list", "description term", "description value", "footnote",
    "content deletion", "content insertion", "mark", "suggestion", "push button menu",
};
static_assert(kRoleNames.size() == ATSPI_ROLE_LAST_DEFINED);

std::string_view atspi_role_name(AtspiRole r) {
  const auto i = static_cast<size_t>(r);
  return i < kRoleNames.size() ? kRoleNames[i] : std::string_view{};
}

// `multi_line` decides between the two text roles; other roles ignore it.
std::string role_name(AtspiRole r, bool multi_line) {
  switch (r) {
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_TEXT: case ATSPI_ROLE_ENTRY:
      return multi_line ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
    case ATSPI_ROLE_STATIC: case ATSPI_ROLE_LABEL: case ATSPI_ROLE_CAPTION: return "AXStaticText";
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_HEADER: case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_VIEWPORT: case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE: case ATSPI_ROLE_OPTION_PANE: case ATSPI_ROLE_BLOCK_QUOTE:
      return "AXGroup";
    case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG: return "AXWindow";
    case ATSPI_ROLE_APPLICATION: return "AXApplication";
    case ATSPI_ROLE_PARAGRAPH: return "AXParagraph";
    case ATSPI_ROLE_HEADING: return "AXHeading";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: case ATSPI_ROLE_DESCRIPTION_LIST: return "AXList";
    case ATSPI_ROLE_LIST_ITEM: return "AXListItem";
    case ATSPI_ROLE_TABLE: case ATSPI_ROLE_TREE_TABLE: return "AXTable";
    case ATSPI_ROLE_TREE: return "AXOutline";
    case ATSPI_ROLE_TABLE_ROW: return "AXRow";
    case ATSPI_ROLE_TABLE_CELL: case ATSPI_ROLE_TABLE_COLUMN_HEADER: case ATSPI_ROLE_TABLE_ROW_HEADER: return "AXCell";
    case ATSPI_ROLE_ARTICLE: return "AXArticle";
    case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: return "AXImage";
    case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: return "AXMenu";
    case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
    case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return "AXMenuItem";
    case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
    case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
    case ATSPI_ROLE_TOGGLE_BUTTON: return "AXToggle";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_SLIDER: return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON: return "AXIncrementor";
    case ATSPI_ROLE_SCROLL_BAR: return "AXScrollBar";
    case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
    case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
    // Presented as the open page alone (see children()), so a container.
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXGroup";
    case ATSPI_ROLE_PROGRESS_BAR: return "AXProgressIndicator";
    case ATSPI_ROLE_SEPARATOR: return "AXSplitter";
    case ATSPI_ROLE_STATUS_BAR: return "AXGroup";
    case ATSPI_ROLE_TOOL_TIP: return "AXHelpTag";
    case ATSPI_ROLE_LEVEL_BAR: return "AXLevelIndicator";
    default: {
      const std::string_view name = atspi_role_name(r);
      std::string out = "AX";
      bool up = true;
      for (char c : name) {
        if (c == ' ') { up = true; continue; }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
      }
      return out;
    }
  }
}

// Roles whose text is read through the Text interface as their value. The
// container roles (groups, lists, tables, panes) have no value of their
// own: their text is their children's, which the reader reads there.
bool reads_text(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_APPLICATION: case ATSPI_ROLE_PANEL: case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_LIST: case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FORM: case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_HEADER: case ATSPI_ROLE_GROUPING: case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_LAYERED_PANE: case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_OPTION_PANE: case ATSPI_ROLE_BLOCK_QUOTE: case ATSPI_ROLE_STATUS_BAR: case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST: case ATSPI_ROLE_TREE_TABLE: case ATSPI_ROLE_TREE: case ATSPI_ROLE_SPLIT_PANE:
      return false;
    default:
      return true;
  }
}

// Roles whose Text is read: those whose text is their value, and the
// containers whose own text is handed over as runs.
bool wants_text(AtspiRole r) { return reads_text(r) || text_container(r); }

// What the reader sees as the value of an element whose Text read `raw`:
// none where the text is handed over as runs of children instead.
std::optional<std::string> presented_value(AtspiRole r, const std::optional<std::string>& raw, size_t child_count) {
  if (!reads_text(r) || !raw) return std::nullopt;
  if (runs(r, *raw, child_count)) return std::nullopt;
  return strip_embedded(*raw);
}

std::string strip_embedded(std::string s) {
  for (size_t p; (p = s.find(kEmbedded)) != std::string::npos;) s.erase(p, kEmbedded.size());
  return s;
}

bool text_container(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_SECTION: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK: case ATSPI_ROLE_FOOTER: case ATSPI_ROLE_HEADER: case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_BLOCK_QUOTE:
    // A document's text outside its blocks: what is typed into a mail
    // editor's body holds no element of its own.
    case ATSPI_ROLE_DOCUMENT_WEB:
      return true;
    default:
      return false;
  }
}

bool runs_without_children(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_PARAGRAPH: case ATSPI_ROLE_LIST_ITEM: case ATSPI_ROLE_ARTICLE: case ATSPI_ROLE_DESCRIPTION_TERM:
    case ATSPI_ROLE_DESCRIPTION_VALUE: case ATSPI_ROLE_DEFINITION: case ATSPI_ROLE_FOOTNOTE:
      return true;
    default:
      return text_container(r);
  }
}

std::optional<std::vector<Piece>> runs(AtspiRole r, std::string_view text, size_t child_count) {
  size_t marks = 0;
  for (size_t at = text.find(kEmbedded); at != std::string_view::npos; at = text.find(kEmbedded, at + 1)) ++marks;
  if (!runs_without_children(r) && marks == 0) return std::nullopt;
  // Only where every child is an embedded object: an engine that also
  // hands the text over as children of its own (Chromium's static text)
  // has it there already.
  if (marks != child_count) return std::nullopt;
  std::vector<Piece> out;
  bool any = false;
  size_t child = 0;
  for (size_t at = 0;;) {
    const size_t next = text.find(kEmbedded, at);
    const std::string_view run = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (!blank(run)) {
      out.push_back(Piece{std::nullopt, std::string(run)});
      any = true;
    }
    if (next == std::string_view::npos) break;
    out.push_back(Piece{child++, {}});
    at = next + kEmbedded.size();
  }
  if (!any) return std::nullopt;
  return out;
}

bool needs_state(AtspiRole r, bool in_web_page) {
  if (!in_web_page) return true;
  switch (r) {
    case ATSPI_ROLE_PAGE_TAB: case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_EMBEDDED:
      return true;
    default:
      return false;
  }
}

bool needs_extents(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_INTERNAL_FRAME: case ATSPI_ROLE_DOCUMENT_FRAME: case ATSPI_ROLE_EMBEDDED:
    // Panes a toolkit can hide by giving them no room.
    case ATSPI_ROLE_PANEL: case ATSPI_ROLE_FILLER: case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SPLIT_PANE: case ATSPI_ROLE_LAYERED_PANE: case ATSPI_ROLE_OPTION_PANE:
      return true;
    default:
      return false;
  }
}

bool off_screen(AtspiRole r, bool showing, std::optional<std::pair<int, int>> size) {
  switch (r) {
    case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_DOCUMENT_FRAME: case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_EMBEDDED:
      break;
    default:
      return false;
  }
  if (!showing) return true;
  // Web engines give a showing document no size of its own (-1 x -1); a
  // frame of no area is a hidden one.
  return r != ATSPI_ROLE_DOCUMENT_WEB && size && (size->first == 0 || size->second == 0);
}

bool shows(bool showing, bool visible, std::optional<std::pair<int, int>> size) {
  if (!showing || !visible) return false;
  return !size || !(size->first == 0 || size->second == 0);
}

bool showing_state(bool showing, bool visible, bool toolkit_marks_showing) {
  return showing || (!toolkit_marks_showing && visible);
}

Toolkit toolkit(std::string_view name, std::string_view version) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Toolkit t;
  // The toolkits served by the ATK bridge or by GDBus, which answer GetAll
  // from the same properties as Get.
  for (std::string_view known : {"gtk", "gail", "gecko", "chromium", "webkitgtk"})
    if (lower == known) t.takes_get_all = true;
  if (lower == "gtk" && version.starts_with("4.")) {
    t.marks_showing = false;
    t.frame_coords = ATSPI_COORD_TYPE_WINDOW;
    // GTK 4.8 asserts on a point in window coordinates; its parent
    // coordinates answer both calls.
    t.view_coords = ATSPI_COORD_TYPE_PARENT;
    t.text_end = std::numeric_limits<int32_t>::max();
  }
  return t;
}

bool lists_children(int child_count) { return child_count <= kMaxListedChildren; }

std::vector<std::pair<int, int>> probe_points(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return {};
  // A sheet's default cell is about 64 x 17 pixels: the columns are spaced
  // out first, as they are the wider.
  int64_t step_x = 32, step_y = 12;
  auto count = [&] { return (w / step_x + 1) * (h / step_y + 1); };
  while (count() > kMaxProbes && step_x < 60) step_x += 4;
  while (count() > kMaxProbes) {
    step_x += step_x / 4;
    step_y += step_y / 4;
  }
  std::vector<std::pair<int, int>> out;
  for (int64_t py = step_y / 2; py < h; py += step_y)
    for (int64_t px = step_x / 2; px < w; px += step_x)
      out.emplace_back(static_cast<int>(x + px), static_cast<int>(y + py));
  return out;
}

std::vector<std::pair<int, int>> cell_range(int first_row, int first_col, int last_row, int last_col) {
  if (first_row < 0 || first_col < 0 || last_row < first_row || last_col < first_col) return {};
  const int64_t cols = std::min<int64_t>(int64_t{last_col} - first_col + 1, kMaxProbes);
  const int64_t rows = std::min<int64_t>(int64_t{last_row} - first_row + 1, kMaxProbes / cols);
  std::vector<std::pair<int, int>> out;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) out.emplace_back(static_cast<int>(first_row + r), static_cast<int>(first_col + c));
  return out;
}

bool chrome(AtspiRole r) { return r == ATSPI_ROLE_STATUS_BAR || r == ATSPI_ROLE_RULER; }

bool menu_or_toolbar(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_MENU_BAR: case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM: case ATSPI_ROLE_TEAROFF_MENU_ITEM:
    case ATSPI_ROLE_TOOL_BAR:
      return true;
    default:
      return false;
  }
}

std::optional<size_t> open_page(const std::vector<TabState>& tabs) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].page_tab && tabs[i].selected) return i;
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].page_tab && tabs[i].showing) return i;
  return std::nullopt;
}

void ShownChanges::changed(int64_t now_ns) { last_change_ = now_ns; }

bool ShownChanges::due(int64_t now_ns) {
  if (!last_change_ || now_ns - *last_change_ < kSettleNs) return false;
  if (last_due_ && now_ns - *last_due_ < kEveryNs) return false;
  last_due_ = now_ns;
  last_change_.reset();
  return true;
}

Presented children(const Facts& own, const std::vector<Facts>& kids) {
  Presented out;
  if (!own.role) {
    for (size_t i = 0; i < kids.size(); ++i) out.pieces.push_back(Piece{i, {}});
    return out;
  }
  if (*own.role == ATSPI_ROLE_PAGE_TAB_LIST) {
    std::vector<TabState> tabs;
    for (const auto& f : kids) tabs.push_back({f.role == ATSPI_ROLE_PAGE_TAB, f.selected, f.showing});
    if (auto open = open_page(tabs)) {
      out.pieces.push_back(Piece{*open, {}});
      out.open_page = true;
    }
    return out;
  }
  auto shown = [&](size_t i) {
    return !kids[i].role || (!off_screen(*kids[i].role, kids[i].showing, kids[i].size) && !chrome(*kids[i].role));
  };
  if (own.text)
    if (auto pieces = runs(*own.role, *own.text, kids.size())) {
      for (auto& p : *pieces)
        if (!p.child || shown(*p.child)) out.pieces.push_back(std::move(p));
      return out;
    }
  for (size_t i = 0; i < kids.size(); ++i)
    if (shown(i)) out.pieces.push_back(Piece{i, {}});
  return out;
}

}  // namespace ax::present
