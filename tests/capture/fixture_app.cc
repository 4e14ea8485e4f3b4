// A small GTK 3 + WebKitGTK app the desktop tests read through the
// accessibility bus. Driven by one command per line on standard input:
//   title <text>            set the window title
//   field <name> <text>     show an entry named <name> holding <text>
//   password                show a password entry (holding a password)
//   html <address> <file>   load the HTML file as if it came from <address>
//   report                  print {"title":..., "fields": {...}} on one line
//   quit
// `--name NAME` sets the application name the accessibility bus shows.
// It prints "ready" once its window is shown, "loaded" when a page has
// finished loading, and "ok" after every other command.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_box = nullptr;
WebKitWebView* g_web = nullptr;
std::map<std::string, GtkWidget*> g_fields;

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
    GtkWidget*& e = g_fields[name];
    if (!e) {
      e = gtk_entry_new();
      gtk_widget_set_name(e, name.c_str());
      gtk_box_pack_start(GTK_BOX(g_box), e, FALSE, FALSE, 0);
      gtk_widget_show(e);
    }
    gtk_entry_set_text(GTK_ENTRY(e), value.c_str());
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
  } else if (cmd == "report") {
    std::string out = "{\"title\":" + json_str(gtk_window_get_title(GTK_WINDOW(g_window)) ?: "") + ",\"fields\":{";
    bool first = true;
    for (auto& [name, e] : g_fields) {
      out += (first ? "" : ",") + json_str(name) + ":" + json_str(gtk_entry_get_text(GTK_ENTRY(e)));
      first = false;
    }
    say(out + "}}");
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
  g_set_prgname("quillet-fixture");
  gtk_init(&argc, &argv);
  const char* name = "Fixture";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--name") name = argv[i + 1];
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
