#pragma once
// The web views of a test's window shell, found by their window's title,
// and a script run in one of them from any thread while the shell's main
// loop runs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/gtk_shell.h"
#include "tests/app/shell_on_x.h"

namespace testapp {

// The web view of the shell's top-level window with this title; main
// thread.
inline WebKitWebView* view_titled(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !found; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (t && title == t && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(all);
  return found;
}

// Starts `script` in `view`; `done` gets its answer as text ("" when it
// threw). Main thread.
template <class Done>
void start_script(WebKitWebView* view, const std::string& script, Done done) {
  auto* heap = new Done(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> d(static_cast<Done*>(data));
        std::string value;
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          char* s = jsc_value_to_string(v);
          value = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        (*d)(value);
      },
      heap);
}

// On the main thread, running its loop meanwhile: the answer of `script`
// in `view` ("" when it threw or after `seconds`). The answer lives on the
// heap, since it may come after the wait gave up.
inline std::string page_answer(WebKitWebView* view, const std::string& script, int seconds = 20) {
  auto answer = std::make_shared<std::optional<std::string>>();
  start_script(view, script, [answer](const std::string& v) { *answer = v; });
  pump_until([&] { return answer->has_value(); }, seconds);
  return answer->value_or("");
}

// From a thread other than the main one, while the shell's loop runs: the
// answer of `script` in the window titled `title` ("" without such a
// window, when it threw or after 20 s).
inline std::string script_answer(shell::App& app, const std::string& title, const std::string& script) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto fut = answer->get_future();
  (void)app.post_main([answer, title, script] {
    WebKitWebView* view = view_titled(title);
    if (!view) return answer->set_value("");
    start_script(view, script, [answer](const std::string& v) { answer->set_value(v); });
  });
  if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "";
  return fut.get();
}

}  // namespace testapp
