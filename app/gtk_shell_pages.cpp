// The GTK shell's web views: each window's page served from the embedded
// assets, calls from pages, links, titles, a page whose web process went
// down, and events handed to a page.
#include "app/gtk_shell_inner.h"

namespace shell {

namespace {

// Opens an outside address with the desktop's handler: argument list, no
// shell, "--" is not used because xdg-open takes exactly one argument.
void open_externally(const std::string& uri) { (void)child_process::start("xdg-open", {uri}); }

bool outside_scheme(const std::string& uri) {
  for (const char* p : {"http:", "https:", "mailto:", "tel:"})
    if (uri.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

void GtkApp::Impl::serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty()) path.push_back('/');  // the root page
  const web::Asset* a = web::find_asset(path);
  if (!a) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The assets live for the whole process: no copy needed.
  GInputStream* s = g_memory_input_stream_new_from_data(a->data.data(), static_cast<gssize>(a->data.size()), nullptr);
  std::string mime(a->mime.substr(0, a->mime.find(';')));
  webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(a->data.size()), mime.c_str());
  g_object_unref(s);
}

// A call from a page: {cmd, args (JSON text) | bytes: true}.
gboolean GtkApp::Impl::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  auto* w = static_cast<Window*>(user_data);
  const gchar* uri = webkit_web_view_get_uri(w->view);
  // Only our own pages may call commands.
  if (!uri || std::string_view(uri).rfind(g_app->impl_->scheme_prefix, 0) != 0) {
    webkit_script_message_reply_return_error_message(reply, "calls are taken only from the program's own pages");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  auto prop = [&](const char* name) -> std::string {
    JSCValue* v = jsc_value_object_get_property(message, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  };
  if (!token_equal(prop("key"), g_app->impl_->page_key)) {
    if (trace()) vlog::info("shell", "{} refused a call without the page key", w->label);
    webkit_script_message_reply_return_error_message(reply, "calls are taken only from the program's own pages");
    return TRUE;
  }
  JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
  bool is_bytes = bytes && jsc_value_is_boolean(bytes) && jsc_value_to_boolean(bytes);
  if (bytes) g_object_unref(bytes);

  commands::Call call;
  call.name = prop("cmd");
  call.window = w->label;
  if (is_bytes) {
    call.args.bytes_payload = true;
  } else {
    auto args = commands::parse_args(prop("args"));
    if (!args) {
      webkit_script_message_reply_return_error_message(reply, args.error().c_str());
      return TRUE;
    }
    call.args = std::move(*args);
  }
  std::string name = call.name;
  JSCContext* ctx = jsc_value_get_context(message);
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  commands::invoke_handler(*g_app, std::move(call), [reply, ctx, name, label = w->label](commands::Reply r) {
    // Replies go back on the main thread, where the page lives.
    auto deliver = [reply, ctx, name, label, r = std::move(r)] {
      if (trace()) vlog::info("shell", "{} called {} -> {}", label, name, r.ok ? "ok" : "rejected");
      if (r.ok) {
        JSCValue* v = jsc_value_new_from_json(ctx, r.text.c_str());
        if (v) {
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(reply, "the reply could not be read");
        }
      } else {
        webkit_script_message_reply_return_error_message(reply, r.message().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (g_app->on_main_thread()) deliver();
    else if (!g_app->post_main(deliver)) {
      // The loop is ending: the page goes with it.
    }
  });
  return TRUE;
}

// Links: our own pages navigate freely; http, https, mailto and tel
// links that ask for a new window go to the desktop's handler; anything
// else stays where it is.
gboolean GtkApp::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (outside_scheme(uri)) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (uri.rfind(g_app->impl_->scheme_prefix, 0) == 0 || uri == "about:blank") return FALSE;
  if (outside_scheme(uri) && webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkApp::Impl::on_title(WebKitWebView* view, GParamSpec*, gpointer user_data) {
  auto* w = static_cast<Window*>(user_data);
  const gchar* t = webkit_web_view_get_title(view);
  if (trace() && t) vlog::info("shell", "{} title: {}", w->label, vlog::content(t));
}

// A page whose web process crashed leaves its window blank for good: it
// is loaded again, unless it already went down within a few seconds of
// the last time (a page that crashes as it loads would never stop).
void GtkApp::Impl::on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data) {
  auto* w = static_cast<Window*>(user_data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit";
  const int64_t now = g_get_monotonic_time();
  if (w->reloaded_at_us != 0 && now - w->reloaded_at_us < 10'000'000) {
    vlog::info("shell", "{} page's web process {} again: the window stays blank", w->label, why);
    return;
  }
  w->reloaded_at_us = now;
  vlog::info("shell", "{} page's web process {}: loading the page again", w->label, why);
  w->loaded = false;
  webkit_web_view_reload(view);
}

gboolean GtkApp::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* w = static_cast<Window*>(user_data);
  if (w->label == "main") {
    request_main_window_closed(*g_app);
    return TRUE;  // the app keeps running from the tray
  }
  gtk_widget_hide(w->window);
  return TRUE;
}

void GtkApp::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  auto* w = static_cast<Window*>(user_data);
  if (event == WEBKIT_LOAD_STARTED) {
    w->loaded = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  w->loaded = true;
  // In the order they were sent.
  while (!w->pending.empty()) {
    const std::string script = std::move(w->pending.front());
    w->pending.pop_front();
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// Hands one event script to the window's page; main thread. A window
// whose view is not made yet has no page to tell: its page reads what it
// shows when it loads.
void GtkApp::Impl::send_to(Window& w, const std::string& script) {
  if (!w.view) return;
  if (!w.loaded) {
    if (w.pending.size() >= kPendingCap) w.pending.pop_front();
    w.pending.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Makes the window's web view and loads its page, once; main thread.
void GtkApp::Impl::make_view(Window& w) {
  if (w.view) return;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::quillet", G_CALLBACK(on_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillet", nullptr);
  const std::string keyed = fmt::format(
      "(function () {{ const h = window.webkit.messageHandlers.quillet; const key = \"{}\"; "
      "Object.defineProperty(window, \"__quilletPost\", {{ value: function (msg) {{ "
      "return h.postMessage(Object.assign({{}}, msg, {{ key: key }})); }} }}); }})();",
      page_key);
  WebKitUserScript* script = webkit_user_script_new(keyed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // Settings of its own, so a window's settings never change another's.
  WebKitSettings* settings = webkit_settings_new();
  // Our pages never go back to an earlier page: nothing to keep for it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // WebKit's compositing mode needs a compositing manager: without one,
  // what another window passed over stays a blank hole.
  if (!compositor.has_value()) {
    GdkDisplay* gd = gdk_display_get_default();
    compositor = GDK_IS_X11_DISPLAY(gd) && x11::compositing_manager_runs(GDK_DISPLAY_XDISPLAY(gd));
    if (!*compositor) vlog::info("shell", "no compositing manager runs -- pages are drawn without compositing");
  }
  // Set before the view is made: changed on a view whose web process other
  // views share, it crashes that process.
  if (!*compositor) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Our own pages share one web process; a page running code we did not
  // write keeps one of its own.
  WebKitWebView* related = w.own_process ? nullptr : shared_process_view;
  w.view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings",
                                                  settings, "related-view", related, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings",
                                                  settings, nullptr));
  if (!w.own_process && !shared_process_view) shared_process_view = w.view;
  g_object_unref(settings);
  g_object_unref(ucm);
  if (w.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }
  if (w.panel) gtk_widget_set_size_request(GTK_WIDGET(w.view), w.request_width, w.request_height);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_process_ended), &w);
  // Ahead of the view's own handling, which keeps the event.
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.view, "touch-event", G_CALLBACK(on_touch), &w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, w.uri.c_str());
  if (trace()) vlog::info("shell", "{} page made", w.label);
}

}  // namespace shell
