// The accessibility reader acting in other apps' boxes: the focused
// element and its surroundings, its text and selection, and typing,
// deleting and pasting into it.
#include "platform/atspi_bus_inner.h"
#include <cstdio>
#include <fstream>
#include <iterator>

namespace ax::bus_detail {

std::optional<Element> Bus::focused_element() {
  auto w = ws_->active_window();
  if (!w || w->pid <= 0) return std::nullopt;
  const int pid = w->pid;
  auto app = application(pid);
  std::optional<Ref> app_ref = app ? ref_of(*app) : std::nullopt;
  auto found = t_->call<std::optional<Ref>>([this, pid, app_ref]() -> std::optional<Ref> {
    Reads* c = calls();
    if (!c) return std::nullopt;
    // The latest focus move in the app or in a process it started (a web
    // engine's content runs in a child process) that still holds.
    std::vector<std::pair<uint64_t, Ref>> moves;
    for (const auto& [p, seen] : focused_)
      if (p == pid || parent_pid(p) == pid) moves.push_back(seen);
    std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [_, ref] : moves)
      if (ref_state(*c, ref, ATSPI_STATE_FOCUSED)) return ref;
    if (!app_ref) return std::nullopt;
    // The tracker saw no focus move (it started after the last one).
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", 1 << ATSPI_STATE_FOCUSED);
    g_variant_builder_add(&states, "i", 0);
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, nullptr,
                                   ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                   ATSPI_Collection_MATCH_ALL, FALSE);
    GVariant* v = c->call(*app_ref, "org.a11y.atspi.Collection", "GetMatches",
                          g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                        static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE));
    std::optional<Ref> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a(so))"))) {
      GVariantIter* it = nullptr;
      g_variant_get(v, "(a(so))", &it);
      const gchar *bus = nullptr, *path = nullptr;
      if (g_variant_iter_next(it, "(&s&o)", &bus, &path) && std::string_view(path) != kNullPath)
        out = Ref{bus, path};
      g_variant_iter_free(it);
    }
    if (v) g_variant_unref(v);
    return out;
  }, std::nullopt);
  if (!found) return std::nullopt;
  return element_of(*found);
}

std::optional<Element> Bus::parent(const Element& e) {
  if (auto* run = run_node(e)) return run->parent;
  auto r = on_ref<std::optional<Ref>>(e, [](Reads& c, const Ref& ref) -> std::optional<Ref> {
    GVariant* v = c.call(ref, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessibleIface, "Parent"));
    std::optional<Ref> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
      GVariant* inner = nullptr;
      g_variant_get(v, "(v)", &inner);
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
        const gchar *bus = nullptr, *path = nullptr;
        g_variant_get(inner, "(&s&o)", &bus, &path);
        if (std::string_view(path) != kNullPath) out = Ref{bus, path};
      }
      if (inner) g_variant_unref(inner);
    }
    if (v) g_variant_unref(v);
    return out;
  }, std::nullopt);
  if (!r) return std::nullopt;
  return element_of(*r);
}

std::optional<std::string> Bus::text(const Element& e) {
  return on_ref<std::optional<std::string>>(e, [](Reads& c, const Ref& ref) {
    const int32_t end = c.toolkit(ref.first).text_end;
    GVariant* v = c.call(ref, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, end));
    auto s = reply_string(v);
    if (v) g_variant_unref(v);
    return s;
  }, std::nullopt);
}

std::optional<int64_t> Bus::character_count(const Element& e) {
  return on_ref<std::optional<int64_t>>(e, [](Reads& c, const Ref& ref) { return int_prop(c, ref, "CharacterCount"); },
                                        std::nullopt);
}

std::optional<Range> Bus::selected_range(const Element& e) {
  return on_ref<std::optional<Range>>(e, [](Reads& c, const Ref& ref) -> std::optional<Range> {
    GVariant* v = c.call(ref, "org.a11y.atspi.Text", "GetNSelections", nullptr);
    gint n = 0;
    const bool has_text = v && g_variant_is_of_type(v, G_VARIANT_TYPE("(i)"));
    if (has_text) g_variant_get(v, "(i)", &n);
    if (v) g_variant_unref(v);
    if (!has_text) return std::nullopt;
    if (n > 0) {
      GVariant* s = c.call(ref, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0));
      std::optional<Range> out;
      if (s && g_variant_is_of_type(s, G_VARIANT_TYPE("(ii)"))) {
        gint a = 0, b = 0;
        g_variant_get(s, "(ii)", &a, &b);
        out = Range{std::min(a, b), std::max(a, b)};
      }
      if (s) g_variant_unref(s);
      if (out && out->length() > 0) return out;
    }
    auto caret = int_prop(c, ref, "CaretOffset");
    if (!caret) return std::nullopt;
    return Range{*caret, *caret};
  }, std::nullopt);
}

bool Bus::set_selected_range(const Element& e, Range r) {
  return on_ref<bool>(e, [r](Reads& c, const Ref& ref) {
    if (r.length() == 0)
      return reply_bool(c, c.call(ref, "org.a11y.atspi.Text", "SetCaretOffset",
                                   g_variant_new("(i)", static_cast<gint>(r.start))));
    GVariant* v = c.call(ref, "org.a11y.atspi.Text", "GetNSelections", nullptr);
    gint n = 0;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(i)"))) g_variant_get(v, "(i)", &n);
    if (v) g_variant_unref(v);
    const auto a = static_cast<gint>(r.start), b = static_cast<gint>(r.end);
    if (n > 0) return reply_bool(c, c.call(ref, "org.a11y.atspi.Text", "SetSelection", g_variant_new("(iii)", 0, a, b)));
    return reply_bool(c, c.call(ref, "org.a11y.atspi.Text", "AddSelection", g_variant_new("(ii)", a, b)));
  }, false);
}

std::optional<std::string> Bus::placeholder(const Element& e) {
  return on_ref<std::optional<std::string>>(e, [](Reads& c, const Ref& ref) -> std::optional<std::string> {
    GVariant* v = c.call(ref, kAccessibleIface, "GetAttributes", nullptr);
    std::optional<std::string> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a{ss})"))) {
      GVariant* dict = g_variant_get_child_value(v, 0);
      const gchar* s = nullptr;
      if (g_variant_lookup(dict, "placeholder-text", "&s", &s) && s) out = s;
      g_variant_unref(dict);
    }
    if (v) g_variant_unref(v);
    return out;
  }, std::nullopt);
}

std::optional<Element> Bus::label_element(const Element& e) {
  auto r = on_ref<std::optional<Ref>>(e, [](Reads& c, const Ref& ref) -> std::optional<Ref> {
    GVariant* v = c.call(ref, kAccessibleIface, "GetRelationSet", nullptr);
    std::optional<Ref> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a(ua(so)))"))) {
      GVariantIter* rels = nullptr;
      g_variant_get(v, "(a(ua(so)))", &rels);
      guint32 type = 0;
      GVariantIter* targets = nullptr;
      while (!out && g_variant_iter_next(rels, "(ua(so))", &type, &targets)) {
        const gchar *bus = nullptr, *path = nullptr;
        if (type == ATSPI_RELATION_LABELLED_BY && g_variant_iter_next(targets, "(&s&o)", &bus, &path))
          out = Ref{bus, path};
        g_variant_iter_free(targets);
      }
      g_variant_iter_free(rels);
    }
    if (v) g_variant_unref(v);
    return out;
  }, std::nullopt);
  if (!r) return std::nullopt;
  return element_of(*r);
}

bool Bus::editable(const Element& e) {
  return on_ref<bool>(e, [](Reads& c, const Ref& ref) { return ref_state(c, ref, ATSPI_STATE_EDITABLE); }, false);
}

std::optional<Frame> Bus::frame(const Element& e) {
  return on_ref<std::optional<Frame>>(e, [](Reads& c, const Ref& ref) -> std::optional<Frame> {
    // On screen where the app can tell, else in its window: the frames
    // asked are compared with others of the same window.
    GVariant* v = c.call(ref, "org.a11y.atspi.Component", "GetExtents",
                         g_variant_new("(u)", c.toolkit(ref.first).frame_coords));
    std::optional<Frame> out;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("((iiii))"))) {
      gint x = 0, y = 0, w = 0, h = 0;
      g_variant_get(v, "((iiii))", &x, &y, &w, &h);
      out = Frame{double(x), double(y), double(w), double(h)};
    }
    if (v) g_variant_unref(v);
    return out;
  }, std::nullopt);
}

bool Bus::focus(const Element& e) {
  bool grabbed = on_ref<bool>(e, [](Reads& c, const Ref& ref) {
    reply_bool(c, c.call(ref, "org.a11y.atspi.Component", "GrabFocus", nullptr));
    return ref_state(c, ref, ATSPI_STATE_FOCUSED);
  }, false);
  if (grabbed) return true;
  // Some boxes (web editors, custom widgets) take the focus only when
  // clicked; their click or activate action does that.
  return on_ref<bool>(e, [](Reads& c, const Ref& ref) {
    GVariant* v = c.call(ref, "org.a11y.atspi.Action", "GetActions", nullptr);
    gint index = -1;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(a(sss))"))) {
      GVariantIter* it = nullptr;
      g_variant_get(v, "(a(sss))", &it);
      const gchar *name = nullptr, *desc = nullptr, *keys = nullptr;
      for (gint i = 0; index < 0 && g_variant_iter_next(it, "(&s&s&s)", &name, &desc, &keys); ++i)
        if (std::string_view(name) == "click" || std::string_view(name) == "activate") index = i;
      g_variant_iter_free(it);
    }
    if (v) g_variant_unref(v);
    if (index < 0) return false;
    reply_bool(c, c.call(ref, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", index)));
    return ref_state(c, ref, ATSPI_STATE_FOCUSED);
  }, false);
}

bool Bus::insert_text(const Element& e, int64_t at, std::string_view t) {
  std::string s(t);
  return on_ref<bool>(e, [at, s](Reads& c, const Ref& ref) {
    // The length is in bytes, as the toolkits read it.
    return reply_bool(c, c.call(ref, "org.a11y.atspi.EditableText", "InsertText",
                                g_variant_new("(isi)", static_cast<gint>(at), s.c_str(), static_cast<gint>(s.size()))));
  }, false);
}

bool Bus::delete_text(const Element& e, Range r) {
  return on_ref<bool>(e, [r](Reads& c, const Ref& ref) {
    return reply_bool(c, c.call(ref, "org.a11y.atspi.EditableText", "DeleteText",
                                g_variant_new("(ii)", static_cast<gint>(r.start), static_cast<gint>(r.end))));
  }, false);
}

bool Bus::paste_text(const Element& e, int64_t at) {
  return on_ref<bool>(e, [at](Reads& c, const Ref& ref) {
    return reply_bool(c, c.call(ref, "org.a11y.atspi.EditableText", "PasteText",
                                g_variant_new("(i)", static_cast<gint>(at))));
  }, false);
}

std::optional<Ref> Bus::ref_of(const Element& e) {
  if (auto* b = bus_node(e)) return b->ref;
  return std::nullopt;
}

// An element for a reference.
std::optional<Element> Bus::element_of(const Ref& r) {
  if (!reads_) return std::nullopt;
  return wrap_ref(r);
}

int Bus::parent_pid(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the name may hold spaces and brackets.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  int ppid = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

bool Bus::reply_bool(Reads&, GVariant* v) {
  bool out = false;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(b)"))) {
    gboolean b = FALSE;
    g_variant_get(v, "(b)", &b);
    out = b;
  }
  if (v) g_variant_unref(v);
  return out;
}

std::optional<int64_t> Bus::int_prop(Reads& c, const Ref& ref, const char* name) {
  GVariant* v = c.call(ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Text", name));
  std::optional<int64_t> out;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(inner);
    if (inner) g_variant_unref(inner);
  }
  if (v) g_variant_unref(v);
  return out;
}

bool Bus::ref_state(Reads& c, const Ref& ref, AtspiStateType st) {
  GVariant* v = c.call(ref, kAccessibleIface, "GetState", nullptr);
  const bool on = Reads::has_state_bit(Reads::reply_states(v), st);
  if (v) g_variant_unref(v);
  return on;
}

}  // namespace ax::bus_detail
