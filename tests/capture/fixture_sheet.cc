// The fixture app's sheet (see fixture_sheet.h): a GTK 3 drawing area with
// an accessible of its own, a table that hands out cells it builds on
// demand and keeps only until told to let them go.
#include "fixture_sheet.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int kCellW = 90, kCellH = 22;
// A cell's number is its row times this plus its column, as a sheet
// numbers them.
constexpr int kRowLength = 1024;

struct Model {
  GtkWidget* area = nullptr;
  AtkObject* table = nullptr;
  int cols = 1;
  std::vector<std::string> texts;
  int cursor_row = 0, cursor_col = 0;
  // The first row the sheet shows: it scrolls by rows.
  int top = 0;
  // The cells handed out, held until let_go.
  std::vector<AtkObject*> handed;
};
Model g;

std::string text_at(int row, int col) {
  if (col < 0 || col >= g.cols || row < 0) return "";
  const size_t i = static_cast<size_t>(row) * static_cast<size_t>(g.cols) + static_cast<size_t>(col);
  return i < g.texts.size() ? g.texts[i] : "";
}

// ---- A cell: its text, its number, its states.

struct FxCell {
  AtkObject parent;
  int row, col;
};
struct FxCellClass {
  AtkObjectClass parent_class;
};

void fx_cell_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(FxCell, fx_cell, ATK_TYPE_OBJECT, G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, fx_cell_text_init))

void fx_cell_init(FxCell*) {}

gint cell_index(AtkObject* o) {
  auto* c = reinterpret_cast<FxCell*>(o);
  return c->row * kRowLength + c->col;
}

AtkStateSet* cell_states(AtkObject* o) {
  AtkStateSet* s = ATK_OBJECT_CLASS(fx_cell_parent_class)->ref_state_set(o);
  // Transient, as a sheet marks the cells it builds on demand.
  for (AtkStateType t : {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
                         ATK_STATE_TRANSIENT})
    atk_state_set_add_state(s, t);
  return s;
}

void fx_cell_class_init(FxCellClass* klass) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_index_in_parent = cell_index;
  k->ref_state_set = cell_states;
}

std::string cell_text(AtkText* t) {
  auto* c = reinterpret_cast<FxCell*>(t);
  return text_at(c->row, c->col);
}

gchar* cell_get_text(AtkText* t, gint start, gint end) {
  const std::string s = cell_text(t);
  const glong n = g_utf8_strlen(s.c_str(), -1);
  if (end < 0 || end > n) end = static_cast<gint>(n);
  if (start < 0) start = 0;
  if (start > end) start = end;
  const gchar* from = g_utf8_offset_to_pointer(s.c_str(), start);
  const gchar* to = g_utf8_offset_to_pointer(s.c_str(), end);
  return g_strndup(from, static_cast<gsize>(to - from));
}

gint cell_count(AtkText* t) { return static_cast<gint>(g_utf8_strlen(cell_text(t).c_str(), -1)); }

void fx_cell_text_init(AtkTextIface* iface) {
  iface->get_text = cell_get_text;
  iface->get_character_count = cell_count;
}

// A new cell object for the place, held until let_go; the reference
// returned is the caller's.
AtkObject* new_cell(int row, int col) {
  auto* c = static_cast<FxCell*>(g_object_new(fx_cell_get_type(), nullptr));
  c->row = row;
  c->col = col;
  AtkObject* o = ATK_OBJECT(c);
  atk_object_set_role(o, ATK_ROLE_TABLE_CELL);
  const std::string name = std::string(1, static_cast<char>('A' + col % 26)) + std::to_string(row + 1);
  atk_object_set_name(o, name.c_str());
  atk_object_set_parent(o, g.table);
  g.handed.push_back(o);
  return ATK_OBJECT(g_object_ref(o));
}

// ---- The sheet's accessible: a table of 2^31 - 1 cells.

struct FxSheetAcc {
  GtkWidgetAccessible parent;
};
struct FxSheetAccClass {
  GtkWidgetAccessibleClass parent_class;
};

void fx_sheet_acc_table_init(AtkTableIface* iface);
void fx_sheet_acc_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(FxSheetAcc, fx_sheet_acc, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, fx_sheet_acc_table_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, fx_sheet_acc_component_init))

void fx_sheet_acc_init(FxSheetAcc*) {}

void sheet_initialize(AtkObject* o, gpointer data) {
  ATK_OBJECT_CLASS(fx_sheet_acc_parent_class)->initialize(o, data);
  o->role = ATK_ROLE_TABLE;
}

gint sheet_n_children(AtkObject*) { return INT_MAX; }

AtkObject* sheet_ref_child(AtkObject*, gint i) { return new_cell(i / kRowLength, i % kRowLength); }

AtkStateSet* sheet_states(AtkObject* o) {
  AtkStateSet* s = ATK_OBJECT_CLASS(fx_sheet_acc_parent_class)->ref_state_set(o);
  atk_state_set_add_state(s, ATK_STATE_MANAGES_DESCENDANTS);
  return s;
}

void fx_sheet_acc_class_init(FxSheetAccClass* klass) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->initialize = sheet_initialize;
  k->get_n_children = sheet_n_children;
  k->ref_child = sheet_ref_child;
  k->ref_state_set = sheet_states;
}

AtkObject* table_ref_at(AtkTable*, gint row, gint col) { return new_cell(row, col); }
gint table_index_at(AtkTable*, gint row, gint col) { return row * kRowLength + col; }
gint table_row_at(AtkTable*, gint i) { return i / kRowLength; }
gint table_column_at(AtkTable*, gint i) { return i % kRowLength; }
gint table_rows(AtkTable*) { return INT_MAX / kRowLength; }
gint table_columns(AtkTable*) { return kRowLength; }

void fx_sheet_acc_table_init(AtkTableIface* iface) {
  iface->ref_at = table_ref_at;
  iface->get_index_at = table_index_at;
  iface->get_row_at_index = table_row_at;
  iface->get_column_at_index = table_column_at;
  iface->get_n_rows = table_rows;
  iface->get_n_columns = table_columns;
}

// The widget's own component, but for what is at a point: a cell.
AtkComponentIface* g_widget_component = nullptr;

AtkObject* sheet_at_point(AtkComponent* c, gint x, gint y, AtkCoordType type) {
  gint ex = 0, ey = 0, w = 0, h = 0;
  g_widget_component->get_extents(c, &ex, &ey, &w, &h, type);
  if (x < ex || y < ey || x >= ex + w || y >= ey + h) return nullptr;
  return new_cell((y - ey) / kCellH + g.top, (x - ex) / kCellW);
}

void fx_sheet_acc_component_init(AtkComponentIface* iface) {
  g_widget_component = static_cast<AtkComponentIface*>(g_type_interface_peek_parent(iface));
  iface->get_extents = g_widget_component->get_extents;
  iface->get_size = g_widget_component->get_size;
  iface->get_position = g_widget_component->get_position;
  iface->grab_focus = g_widget_component->grab_focus;
  iface->get_layer = g_widget_component->get_layer;
  iface->get_mdi_zorder = g_widget_component->get_mdi_zorder;
  iface->set_extents = g_widget_component->set_extents;
  iface->set_position = g_widget_component->set_position;
  iface->set_size = g_widget_component->set_size;
  iface->ref_accessible_at_point = sheet_at_point;
}

// ---- The widget.

struct FxSheetArea {
  GtkDrawingArea parent;
};
struct FxSheetAreaClass {
  GtkDrawingAreaClass parent_class;
};
G_DEFINE_TYPE(FxSheetArea, fx_sheet_area, GTK_TYPE_DRAWING_AREA)

void fx_sheet_area_init(FxSheetArea*) {}

void fx_sheet_area_class_init(FxSheetAreaClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), fx_sheet_acc_get_type());
}

// The cells' texts in a grid, for whoever looks at the window.
gboolean draw(GtkWidget*, cairo_t* cr, gpointer) {
  const int rows = static_cast<int>((g.texts.size() + static_cast<size_t>(g.cols) - 1) / static_cast<size_t>(g.cols));
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < g.cols; ++c) {
      cairo_rectangle(cr, c * kCellW + 0.5, r * kCellH + 0.5, kCellW, kCellH);
      cairo_stroke(cr);
      cairo_move_to(cr, c * kCellW + 4, r * kCellH + 15);
      cairo_show_text(cr, text_at(r + g.top, c).c_str());
    }
  return TRUE;
}

}  // namespace

namespace fixture_sheet {

GtkWidget* make(int cols, const std::vector<std::string>& texts) {
  g.cols = cols > 0 ? cols : 1;
  g.texts = texts;
  const int rows = static_cast<int>((texts.size() + static_cast<size_t>(g.cols) - 1) / static_cast<size_t>(g.cols));
  g.area = GTK_WIDGET(g_object_new(fx_sheet_area_get_type(), nullptr));
  gtk_widget_set_size_request(g.area, g.cols * kCellW, (rows > 0 ? rows : 1) * kCellH);
  g_signal_connect(g.area, "draw", G_CALLBACK(draw), nullptr);
  g.table = gtk_widget_get_accessible(g.area);
  return g.area;
}

void let_go() {
  // The bridge keeps what it handed out a while longer; disposing the cell
  // ends its place on the bus now, as the end of that while does.
  for (AtkObject* o : g.handed) {
    g_object_run_dispose(G_OBJECT(o));
    g_object_unref(o);
  }
  g.handed.clear();
}

void enter(const std::string& text) {
  const size_t i = static_cast<size_t>(g.cursor_row) * static_cast<size_t>(g.cols) + static_cast<size_t>(g.cursor_col);
  if (g.texts.size() <= i) g.texts.resize(i + 1);
  g.texts[i] = text;
  if (g.area) gtk_widget_queue_draw(g.area);
  ++g.cursor_row;
  AtkObject* reached = new_cell(g.cursor_row, g.cursor_col);
  g_signal_emit_by_name(g.table, "active-descendant-changed", reached);
  g_object_unref(reached);
}

void scroll(int rows) {
  g.top = std::max(0, g.top + rows);
  if (g.area) gtk_widget_queue_draw(g.area);
  g_signal_emit_by_name(g.table, "visible-data-changed");
}

}  // namespace fixture_sheet
