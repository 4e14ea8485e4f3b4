#pragma once
// The fixture app's sheet: a drawing area whose accessible is a table of
// 2^31 - 1 cells, as a spreadsheet's is. Like a spreadsheet it builds a new
// cell object each time it is asked for one, tells its cursor moves with
// the new cell's number, and can let go of the cells it handed out without
// a word (a spreadsheet's bridge does so some seconds after handing one out).
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace fixture_sheet {

// The sheet, `cols` cells wide, holding `texts` row by row; its cursor on
// the first cell.
GtkWidget* make(int cols, const std::vector<std::string>& texts);

// Lets go of every cell handed out so far: each is gone from the bus at once.
void let_go();

// Puts `text` into the cell under the cursor and moves the cursor one row
// down, telling only of the cell it reached (as a sheet does on Return).
void enter(const std::string& text);

// Scrolls the sheet by `rows` (down when positive): the same area on screen
// shows other rows, and the sheet tells only that what it shows changed.
void scroll(int rows);

}  // namespace fixture_sheet
