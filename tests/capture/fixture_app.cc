// A small GTK 3 + WebKitGTK app the desktop tests read through the
// accessibility bus. Driven by one command per line on standard input:
//   title <text>            set the window title
//   field <name> <text>     show an entry named <name> holding <text>
//   password                show a password entry (holding a password)
//   html <address> <file>   load the HTML file as if it came from <address>
//   area <name> <text>      show a multi-line text view named <name>
//   labelled <name> <label> show an entry labelled by a separate label
//   sendbox <name>          an entry whose Return moves its text to the sent list
//   keepbox <name>          an entry that keeps its text on Return
//   nofocus <name>          an entry that never takes the focus
//   labels <a>|<b>|...      show labels side by side in one row
//   popover <a>|<b>|...     a menu button whose popover (never opened) lists them
//   hidden <text>           a panel holding the text, hidden
//   reveal                  show the panels "hidden" made
//   statusbar <text>        a status bar showing the text
//   form <name>             a frame named <name> of two entries named by
//                           their labels ("Nick name:" root, "User name:"
//                           root__) and a check box
//   display <text>          a label showing the text over a row of four keys
//   infobar <text>          an info bar saying the text
//   deck <name> <a>|<b>|... a split pane: a text view holding "Notes beside
//                           the deck", and a pane named <name> of labels
//   lateview <address> <file>  load the HTML file into a second web view
//                           in a panel not shown until "lateview show"
//   sheet <cols> <a>|<b>|...  a sheet of that many columns holding the texts
//                           row by row (fixture_sheet.h); "ok" once it is laid out
//   letgo                   the sheet lets go of the cells it handed out
//   enter <text>            the text into the sheet's cell under its cursor,
//                           and the cursor one row down
//   scroll <rows>           the sheet shows rows further down (up when negative)
//   focus <name>            give the named box the focus (caret at the end)
//   select <name> <a> <b>   select characters a..b of an entry
//   copy <text>             put the text on the clipboard
//   clipboard               print the clipboard's text on one line
//   report                  print {"title":..., "fields": {...}, "sent": [...],
//                           "editor": "<html of #editor>"} on one line
//   eval <script>           run the script in the page and print its string
//                           result as a JSON string on one line
//   quit
// `--name NAME` sets the application name the accessibility bus shows and
// the WM_CLASS.
// It prints "ready" once its window is shown, "loaded" when a page has
// finished loading, and "ok" after every other command.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "fixture_sheet.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <vector>
#include <sstream>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_box = nullptr;
WebKitWebView* g_web = nullptr;
std::map<std::string, GtkWidget*> g_fields;
std::vector<std::string> g_sent;
std::vector<GtkWidget*> g_hidden;

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer);

void say(const std::string& line) {
  std::cout << line << std::endl;
}

std::string json_str(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

GtkWidget* add_entry(const std::string& name) {
  GtkWidget*& e = g_fields[name];
  if (!e) {
    e = gtk_entry_new();
    gtk_widget_set_name(e, name.c_str());
    gtk_box_pack_start(GTK_BOX(g_box), e, FALSE, FALSE, 0);
    gtk_widget_show(e);
  }
  return e;
}

std::string box_text(GtkWidget* w) {
  if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(b, &s, &e);
  gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
  std::string out = t;
  g_free(t);
  return out;
}

void send_report(const std::string& editor) {
  std::string out = "{\"title\":" + json_str(gtk_window_get_title(GTK_WINDOW(g_window)) ?: "") + ",\"fields\":{";
  bool first = true;
  for (auto& [name, e] : g_fields) {
    out += (first ? "" : ",") + json_str(name) + ":" + json_str(box_text(e));
    first = false;
  }
  out += "},\"sent\":[";
  for (size_t i = 0; i < g_sent.size(); ++i) out += (i ? "," : "") + json_str(g_sent[i]);
  say(out + "],\"editor\":" + json_str(editor) + "}");
}

// A finished script's result when it is a string, else empty.
std::string script_string(GObject* view, GAsyncResult* res) {
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

void on_editor_html(GObject* view, GAsyncResult* res, gpointer) { send_report(script_string(view, res)); }

void on_eval(GObject* view, GAsyncResult* res, gpointer) { say(json_str(script_string(view, res))); }

void command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (cmd == "title") {
    gtk_window_set_title(GTK_WINDOW(g_window), rest.c_str());
  } else if (cmd == "field") {
    std::string name = rest.substr(0, rest.find(' '));
    std::string value = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
    gtk_entry_set_text(GTK_ENTRY(add_entry(name)), value.c_str());
  } else if (cmd == "area") {
    std::string name = rest.substr(0, rest.find(' '));
    std::string value = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
    GtkWidget* t = gtk_text_view_new();
    gtk_widget_set_name(t, name.c_str());
    gtk_widget_set_size_request(t, 600, 80);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(t)), value.c_str(), -1);
    gtk_box_pack_start(GTK_BOX(g_box), t, FALSE, FALSE, 0);
    gtk_widget_show(t);
    g_fields[name] = t;
  } else if (cmd == "labelled") {
    std::string name = rest.substr(0, rest.find(' '));
    std::string label = rest.substr(rest.find(' ') + 1);
    GtkWidget* l = gtk_label_new(label.c_str());
    gtk_box_pack_start(GTK_BOX(g_box), l, FALSE, FALSE, 0);
    gtk_widget_show(l);
    GtkWidget* e = add_entry(name);
    atk_object_add_relationship(gtk_widget_get_accessible(e), ATK_RELATION_LABELLED_BY, gtk_widget_get_accessible(l));
    atk_object_set_name(gtk_widget_get_accessible(e), "");
  } else if (cmd == "sendbox") {
    GtkWidget* e = add_entry(rest);
    g_signal_connect(e, "activate", G_CALLBACK(+[](GtkEntry* en, gpointer) {
      g_sent.push_back(gtk_entry_get_text(en));
      gtk_entry_set_text(en, "");
    }), nullptr);
  } else if (cmd == "keepbox") {
    add_entry(rest);
  } else if (cmd == "nofocus") {
    gtk_widget_set_can_focus(add_entry(rest), FALSE);
  } else if (cmd == "sheet") {
    const int cols = std::atoi(rest.substr(0, rest.find(' ')).c_str());
    std::vector<std::string> texts;
    const std::string all = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
    for (size_t at = 0;;) {
      const size_t bar = all.find('|', at);
      texts.push_back(all.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    GtkWidget* sheet = fixture_sheet::make(cols, texts);
    gtk_box_pack_start(GTK_BOX(g_box), sheet, FALSE, FALSE, 0);
    // Answered once it has its place on screen: GTK tells an element that
    // shows before that as not showing, and tells nothing when it is.
    g_signal_connect_after(sheet, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) {
      if (!g_object_get_data(G_OBJECT(w), "answered")) say("ok");
      g_object_set_data(G_OBJECT(w), "answered", w);
    }), nullptr);
    gtk_widget_show(sheet);
    return;
  } else if (cmd == "letgo") {
    fixture_sheet::let_go();
  } else if (cmd == "enter") {
    fixture_sheet::enter(rest);
  } else if (cmd == "scroll") {
    fixture_sheet::scroll(std::atoi(rest.c_str()));
  } else if (cmd == "deck") {
    const std::string name = rest.substr(0, rest.find(' '));
    const std::string labels = rest.substr(rest.find(' ') + 1);
    GtkWidget* split = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "Notes beside the deck", -1);
    GtkWidget* deck = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (size_t at = 0;;) {
      const size_t bar = labels.find('|', at);
      const std::string l = labels.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      gtk_box_pack_start(GTK_BOX(deck), gtk_label_new(l.c_str()), FALSE, FALSE, 0);
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    atk_object_set_name(gtk_widget_get_accessible(deck), name.c_str());
    gtk_paned_pack1(GTK_PANED(split), view, TRUE, FALSE);
    gtk_paned_pack2(GTK_PANED(split), deck, FALSE, FALSE);
    gtk_box_pack_start(GTK_BOX(g_box), split, FALSE, FALSE, 0);
    gtk_widget_show_all(split);
  } else if (cmd == "form") {
    // A set-up form: entries named by their mnemonic labels and a check
    // box, in a frame, as a chat client's network list has them.
    GtkWidget* frame = gtk_frame_new(rest.c_str());
    GtkWidget* grid = gtk_grid_new();
    int row = 0;
    for (auto [label, value] : {std::pair{"_Nick name:", "root"}, {"_User name:", "root__"}}) {
      GtkWidget* l = gtk_label_new_with_mnemonic(label);
      GtkWidget* e = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(e), value);
      gtk_label_set_mnemonic_widget(GTK_LABEL(l), e);
      gtk_grid_attach(GTK_GRID(grid), l, 0, row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), e, 1, row++, 1, 1);
    }
    gtk_grid_attach(GTK_GRID(grid), gtk_check_button_new_with_label("Skip the network list on startup"), 0, row, 2, 1);
    gtk_container_add(GTK_CONTAINER(frame), grid);
    gtk_box_pack_start(GTK_BOX(g_box), frame, FALSE, FALSE, 0);
    gtk_widget_show_all(frame);
  } else if (cmd == "display") {
    // A calculator: one label showing the value, over a row of keys.
    GtkWidget* pad = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(pad), gtk_label_new(rest.c_str()), FALSE, FALSE, 0);
    GtkWidget* keys = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    for (const char* k : {"7", "8", "9", "+"}) gtk_box_pack_start(GTK_BOX(keys), gtk_button_new_with_label(k), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(pad), keys, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(g_box), pad, FALSE, FALSE, 0);
    gtk_widget_show_all(pad);
  } else if (cmd == "infobar") {
    // An app's own notice above what it shows.
    GtkWidget* bar = gtk_info_bar_new_with_buttons("Get involved", 1, nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), gtk_label_new(rest.c_str()));
    gtk_box_pack_start(GTK_BOX(g_box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
  } else if (cmd == "labels" || cmd == "popover" || cmd == "hidden" || cmd == "statusbar") {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      size_t bar = rest.find('|', at);
      parts.push_back(rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    GtkWidget* w = nullptr;
    if (cmd == "labels") {
      w = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      for (const auto& p : parts) gtk_box_pack_start(GTK_BOX(w), gtk_label_new(p.c_str()), FALSE, FALSE, 0);
    } else if (cmd == "popover") {
      w = gtk_menu_button_new();
      gtk_button_set_label(GTK_BUTTON(w), "Plain Text");
      GtkWidget* pop = gtk_popover_new(w);
      GtkWidget* list = gtk_list_box_new();
      for (const auto& p : parts) gtk_container_add(GTK_CONTAINER(list), gtk_label_new(p.c_str()));
      gtk_container_add(GTK_CONTAINER(pop), list);
      gtk_widget_show_all(list);
      gtk_menu_button_set_popover(GTK_MENU_BUTTON(w), pop);
    } else if (cmd == "hidden") {
      w = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(w), gtk_label_new(rest.c_str()), FALSE, FALSE, 0);
    } else {
      w = gtk_statusbar_new();
      gtk_statusbar_push(GTK_STATUSBAR(w), 0, rest.c_str());
    }
    gtk_box_pack_start(GTK_BOX(g_box), w, FALSE, FALSE, 0);
    gtk_widget_show_all(w);
    if (cmd == "hidden") {
      gtk_widget_hide(w);
      g_hidden.push_back(w);
    }
  } else if (cmd == "reveal") {
    for (GtkWidget* w : g_hidden) gtk_widget_show(w);
  } else if (cmd == "focus") {
    auto it = g_fields.find(rest);
    if (it != g_fields.end()) {
      gtk_window_present(GTK_WINDOW(g_window));
      gtk_widget_grab_focus(it->second);
      if (GTK_IS_ENTRY(it->second)) gtk_editable_set_position(GTK_EDITABLE(it->second), -1);
    }
  } else if (cmd == "select") {
    std::istringstream a(rest);
    std::string name;
    int from = 0, to = 0;
    a >> name >> from >> to;
    auto it = g_fields.find(name);
    if (it != g_fields.end()) gtk_editable_select_region(GTK_EDITABLE(it->second), from, to);
  } else if (cmd == "copy") {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), rest.c_str(), -1);
  } else if (cmd == "clipboard") {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    say(json_str(t ? t : ""));
    g_free(t);
    return;
  } else if (cmd == "password") {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
    gtk_entry_set_text(GTK_ENTRY(e), "correct horse battery staple");
    gtk_box_pack_start(GTK_BOX(g_box), e, FALSE, FALSE, 0);
    gtk_widget_show(e);
  } else if (cmd == "html") {
    std::string address = rest.substr(0, rest.find(' '));
    std::string file = rest.substr(rest.find(' ') + 1);
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    webkit_web_view_load_html(g_web, ss.str().c_str(), address.c_str());
    return;  // "loaded" follows
  } else if (cmd == "lateview") {
    // In a panel not shown yet, as a mail app's message page before the
    // message opens.
    static GtkWidget* holder = nullptr;
    if (rest == "show") {
      if (holder) gtk_widget_show(holder);
    } else if (!holder) {
      holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      GtkWidget* late = webkit_web_view_new();
      gtk_widget_set_size_request(late, 880, 200);
      gtk_box_pack_start(GTK_BOX(holder), late, TRUE, TRUE, 0);
      gtk_widget_show(late);
      gtk_box_pack_start(GTK_BOX(g_box), holder, FALSE, FALSE, 0);
      std::string address = rest.substr(0, rest.find(' '));
      std::ifstream f(rest.substr(rest.find(' ') + 1), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      g_signal_connect(late, "load-changed", G_CALLBACK(on_load), nullptr);
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(late), ss.str().c_str(), address.c_str());
      return;  // "loaded" follows
    }
  } else if (cmd == "report") {
    webkit_web_view_evaluate_javascript(g_web, "(document.getElementById('editor')||{innerHTML:''}).innerHTML", -1,
                                        nullptr, nullptr, nullptr, on_editor_html, nullptr);
    return;
  } else if (cmd == "eval") {
    webkit_web_view_evaluate_javascript(g_web, rest.c_str(), -1, nullptr, nullptr, nullptr, on_eval, nullptr);
    return;
  } else if (cmd == "stall") {
    // A busy app: answers, then takes no event for the given milliseconds.
    say("ok");
    g_usleep(static_cast<gulong>(std::stoul(rest.empty() ? "0" : rest)) * 1000);
    return;
  } else if (cmd == "quit") {
    gtk_main_quit();
    return;
  } else {
    say("unknown command");
    return;
  }
  say("ok");
}

gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer) {
  if (cond & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize len = 0;
  GIOStatus st = g_io_channel_read_line(ch, &line, &len, nullptr, nullptr);
  if (st == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return FALSE;
  }
  if (line) {
    std::string s(line);
    g_free(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    command(s);
  }
  return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) say("loaded");
}

gboolean on_mapped(gpointer) {
  say("ready");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = "Fixture";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--name") name = argv[i + 1];
  // A named fixture stands in for that app: its WM_CLASS carries the name.
  g_set_prgname(std::string(name) == "Fixture" ? "quillet-fixture" : name);
  gtk_init(&argc, &argv);
  g_set_application_name(name);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Fixture");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 900, 700);
  g_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(g_window), g_box);
  g_web = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_widget_set_size_request(GTK_WIDGET(g_web), 880, 500);
  gtk_box_pack_end(GTK_BOX(g_box), GTK_WIDGET(g_web), TRUE, TRUE, 0);
  g_signal_connect(g_web, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  GIOChannel* ch = g_io_channel_unix_new(0);
  g_io_add_watch(ch, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_idle_add(on_mapped, nullptr);
  gtk_main();
  return 0;
}
