#pragma once
// Driving the desktop's own file chooser from a test: finding the dialog a
// chooser shows, and running the asking side beside GTK's main loop.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/gtk_shell.h"

namespace testapp {

// The visible file chooser dialog, or null while none shows.
inline GtkWidget* shown_file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      dialog = GTK_WIDGET(w->data);
  g_list_free(windows);
  return dialog;
}

// Runs `ask` on a thread of its own while the main loop runs, then ends the
// loop; a chooser that never answers within a minute ends the program, or
// the asker would wait for ever.
inline void run_asking(shell::GtkApp& app, const std::function<void()>& ask) {
  std::thread asker([&] {
    ask();
    app.request_exit(0);
  });
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "the file chooser never answered\n");
        std::_Exit(1);
      },
      nullptr);
  app.run_loop();
  asker.join();
}

}  // namespace testapp
