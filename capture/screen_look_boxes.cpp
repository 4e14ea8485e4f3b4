// Text boxes of other apps: finding them, judging their text, moving the
// cursor, bringing a window forward, comparing what a box shows, keys.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/screen_look.h"
#include "core/app_names.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/text.h"
#include "capture/shortcut_hint.h"

namespace screen_look {
namespace {

std::mutex g_desk_mu;
std::shared_ptr<Desk> g_desk;

bool is_box_role(const std::string& r) {
  return r == "AXTextField" || r == "AXTextArea" || r == "AXComboBox" || r == "AXSearchField";
}

int64_t mono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void install_desk(std::shared_ptr<Desk> d) {
  std::lock_guard lock(g_desk_mu);
  g_desk = std::move(d);
}

Result<void> open_desk(std::shared_ptr<ax::Accessibility> bus) {
  auto keyboard = TRY(keys::open_xtest());
  auto windows = TRY(x11::Workspace::open());
  auto board = TRY(clip::open_x11());
  auto d = std::make_shared<Desk>();
  d->ax = std::move(bus);
  d->keys = std::move(keyboard);
  d->windows = std::move(windows);
  d->clipboard = std::move(board);
  install_desk(std::move(d));
  return {};
}

void pause_ms(int64_t ms) {
  if (auto d = desk(); d && d->pause) return d->pause(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::shared_ptr<Desk> desk() {
  std::lock_guard lock(g_desk_mu);
  return g_desk;
}

// A text entry that says it is a search box counts as a search field.
std::string box_role(ax::Accessibility& ax, const ax::Element& e) {
  auto role = ax.string_attr(e, "AXRole").value_or("");
  if (role == "AXTextField" && ax.string_attr(e, "AXSubrole") == "AXSearchField") return "AXSearchField";
  return role;
}

std::string display_name(const FieldInfo& f) { return f.labels.empty() ? "text" : f.labels.front(); }

uint64_t text_length(std::string_view t) { return text::char_count(t); }

// ---- boxes ----

namespace {

std::vector<std::string> labels_of(ax::Accessibility& ax, const ax::Element& e) {
  std::vector<std::optional<std::string>> raw = {ax.placeholder(e), ax.string_attr(e, "AXTitle"),
                                                 ax.string_attr(e, "AXDescription")};
  if (auto l = ax.label_element(e)) {
    raw.push_back(ax.text(*l));
    raw.push_back(ax.string_attr(*l, "AXTitle"));
  }
  std::vector<std::string> out;
  for (const auto& r : raw) {
    if (!r) continue;
    std::string t = text::trim(*r);
    if (t.empty() || text::char_count(t) >= 120) continue;
    if (!out.empty() && out.back() == t) continue;
    out.push_back(std::move(t));
  }
  return out;
}

BoxTextState state_of(const std::optional<std::string>& v, const std::optional<std::string>& p,
                      std::optional<int64_t> n) {
  if (!v) {
    if (!n) return BoxTextState::Unknown;
    return *n > 0 ? BoxTextState::HasText : BoxTextState::Empty;
  }
  const std::string tv = text::trim(*v);
  const std::string tp = p ? text::trim(*p) : "";
  if (!tv.empty() && !(!tp.empty() && tv == tp) && !dictate::is_shortcut_hint(tv)) return BoxTextState::HasText;
  if (!n || *n < 3) return BoxTextState::Empty;
  const auto len = static_cast<uint64_t>(*n);
  if (!tp.empty() && len == text_length(tp)) return BoxTextState::Empty;
  if (!tv.empty() && (len == text_length(tv) || len == text_length(*v))) return BoxTextState::Empty;
  return BoxTextState::HasText;
}

std::optional<BoxReading> reading_of(ax::Accessibility& ax, const ax::Element& e) {
  if (box_role(ax, e) == "AXSecureTextField") return std::nullopt;
  if (auto v = ax.text(e)) {
    auto p = ax.placeholder(e);
    const std::string tp = p ? text::trim(*p) : "";
    if ((!tp.empty() && tp == text::trim(*v)) || dictate::is_shortcut_hint(*v)) return BoxReading{0, std::string()};
    return BoxReading{text_length(*v), *v};
  }
  if (auto n = ax.character_count(e)) return BoxReading{static_cast<uint64_t>(std::max<int64_t>(*n, 0)), std::nullopt};
  if (auto r = ax.selected_range(e))
    return BoxReading{static_cast<uint64_t>(std::max<int64_t>(r->start, 0) + std::max<int64_t>(r->length(), 0)),
                      std::nullopt};
  return std::nullopt;
}

}  // namespace

BoxList list_boxes(int pid) {
  auto d = desk();
  BoxList out;
  if (!d) return out;
  ax::Accessibility& ax = *d->ax;
  auto app = ax.application(pid);
  if (!app) return out;
  ax::Element root = ax.focused_window(*app).value_or(*app);
  std::deque<ax::Element> queue{root};
  const int64_t start = mono_ms();
  size_t examined = 0;
  while (!queue.empty()) {
    if (examined >= 6000 || mono_ms() - start > 3000) break;
    ax::Element e = queue.front();
    queue.pop_front();
    ++examined;
    const std::string role = box_role(ax, e);
    if (role == "AXSecureTextField") continue;
    if (!is_box_role(role)) {
      if (auto kids = ax.children(e)) queue.insert(queue.end(), kids->begin(), kids->end());
      continue;
    }
    auto f = ax.frame(e);
    if (!f || f->width <= 0 || f->height <= 0) continue;
    FieldInfo info;
    info.labels = labels_of(ax, e);
    info.x = f->x, info.y = f->y, info.width = f->width, info.height = f->height;
    info.state = box_state(e);
    out.emplace_back(std::move(info), e);
  }
  std::vector<std::string> shown;
  for (const auto& [info, _] : out) shown.push_back(fmt::format("[{}]", fmt::join(info.labels, ", ")));
  // Labels and placeholders are the other app's text ("Message Ann Lee").
  vlog::info("look", "{} text box(es) in the front window: {}", out.size(),
             vlog::content(fmt::format("{}", fmt::join(shown, " "))));
  return out;
}

BoxTextState box_state(const ax::Element& e) {
  auto d = desk();
  if (!d) return BoxTextState::Unknown;
  return state_of(d->ax->text(e), d->ax->placeholder(e), d->ax->character_count(e));
}

std::pair<BoxTextState, uint64_t> focused_box_state() {
  auto d = desk();
  if (!d) return {BoxTextState::Unknown, 0};
  auto f = d->ax->focused_element();
  if (!f) return {BoxTextState::Unknown, 0};
  auto sel = d->ax->selected_range(*f);
  return {box_state(*f), sel ? static_cast<uint64_t>(std::max<int64_t>(sel->length(), 0)) : 0};
}

std::optional<BoxReading> read_focused_box() {
  auto d = desk();
  if (!d) return std::nullopt;
  auto f = d->ax->focused_element();
  if (!f) return std::nullopt;
  return reading_of(*d->ax, *f);
}

bool focus_is_password() {
  auto d = desk();
  if (!d) return false;
  auto f = d->ax->focused_element();
  return f && box_role(*d->ax, *f) == "AXSecureTextField";
}

std::optional<std::string> focused_field_text() {
  auto d = desk();
  if (!d) return std::nullopt;
  auto f = d->ax->focused_element();
  if (!f) return std::nullopt;
  // Password fields are never read, whatever their value.
  if (box_role(*d->ax, *f) == "AXSecureTextField" || d->ax->string_attr(*f, "AXSubrole") == "AXSecureTextField")
    return std::nullopt;
  return d->ax->string_attr(*f, "AXValue");
}

bool focus_is_text_box() {
  auto d = desk();
  if (!d) return false;
  auto f = d->ax->focused_element();
  if (!f) return false;
  const std::string role = box_role(*d->ax, *f);
  if (is_box_role(role)) return true;
  if (role == "AXSecureTextField") return false;
  if (d->ax->editable_ancestor(*f)) return true;
  return d->ax->editable(*f) && d->ax->selected_range(*f).has_value();
}

std::string focused_box_name() {
  auto d = desk();
  if (!d) return "text";
  auto f = d->ax->focused_element();
  if (!f) return "text";
  FieldInfo info;
  info.labels = labels_of(*d->ax, *f);
  return display_name(info);
}

std::string element_name(const ax::Element& e) {
  auto d = desk();
  if (!d) return "";
  for (const auto& v : {d->ax->string_attr(e, "AXTitle"), d->ax->string_attr(e, "AXValue"),
                        d->ax->string_attr(e, "AXDescription")})
    if (v && !text::trim(*v).empty()) return *v;
  return "";
}

BoxMatch match_box(const BoxList& boxes, std::string_view asked) {
  const auto want = text::alnum_words(text::to_lower(asked));
  if (want.empty()) return NotFound{};
  auto run_in = [](const std::vector<std::string>& needle, const std::vector<std::string>& hay) {
    if (needle.empty() || needle.size() > hay.size()) return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
  };
  std::vector<int> scores;
  for (const auto& [info, _] : boxes) {
    int best = 0;
    for (const auto& label : info.labels) {
      const auto w = text::alnum_words(text::to_lower(label));
      int s = 0;
      if (w == want) s = 3;
      else if (run_in(want, w)) s = 2;
      else if (run_in(w, want)) s = 1;
      best = std::max(best, s);
    }
    scores.push_back(best);
  }
  const int top = scores.empty() ? 0 : *std::max_element(scores.begin(), scores.end());
  if (top > 0) {
    std::vector<size_t> at;
    for (size_t i = 0; i < scores.size(); ++i)
      if (scores[i] == top) at.push_back(i);
    if (at.size() == 1) return Found{at[0]};
    Several several;
    for (size_t i : at) several.names.push_back(display_name(boxes[i].first));
    return several;
  }
  if (want.size() == 1 && want[0] == "body") {
    std::optional<size_t> best;
    double area = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const double a = boxes[i].first.width * boxes[i].first.height;
      if (a > 0 && a >= area) area = a, best = i;
    }
    if (best) return Found{*best};
  }
  return NotFound{};
}

bool focus_in_box(const FieldInfo& box) {
  auto d = desk();
  if (!d) return false;
  auto f = d->ax->focused_element();
  if (!f) return false;
  auto fr = d->ax->frame(*f);
  if (!fr) return false;
  return box.x - 2 <= fr->x && fr->x <= box.x + box.width + 2 && box.y - 2 <= fr->y && fr->y <= box.y + box.height + 2;
}

std::optional<TypeOutcome> focus_box(const BoxList& boxes, size_t index, bool allow_text) {
  auto d = desk();
  if (!d || index >= boxes.size()) return CannotFocus{"text"};
  const auto& [info, e] = boxes[index];
  const std::string name = display_name(info);
  if (!allow_text && info.state == BoxTextState::HasText) return NamedBoxHasText{name};
  if (focus_in_box(info)) return std::nullopt;
  d->ax->focus(e);
  pause_ms(250);
  if (!focus_in_box(info)) return CannotFocus{name};
  if (info.state != BoxTextState::HasText) return std::nullopt;
  auto v = d->ax->text(e);
  if (!v || !put_cursor_at(e, text_length(*v))) return CursorUnknown{name};
  return std::nullopt;
}

bool put_cursor_at(const ax::Element& e, uint64_t position) {
  auto d = desk();
  if (!d) return false;
  const auto p = static_cast<int64_t>(position);
  d->ax->set_selected_range(e, ax::Range{p, p});
  pause_ms(120);
  auto r = d->ax->selected_range(e);
  return r && r->start == p && r->end == p;
}

bool wait_for_click(const FieldInfo& box) {
  // Counted in pauses, so a test's clock drives it like real time.
  for (int64_t waited = 0; waited < 25000; waited += 250) {
    if (focus_in_box(box)) {
      pause_ms(300);
      return true;
    }
    pause_ms(250);
  }
  return false;
}

bool cursor_at_end() {
  auto d = desk();
  if (!d) return false;
  auto f = d->ax->focused_element();
  if (!f) return false;
  auto v = d->ax->text(*f);
  auto r = d->ax->selected_range(*f);
  return v && r && r->length() == 0 && r->start >= 0 && static_cast<uint64_t>(r->start) == text_length(*v);
}

// ---- windows ----

std::vector<Win> list_windows(bool on_screen_only) {
  auto d = desk();
  std::vector<Win> out;
  if (!d || !d->windows) return out;
  std::map<int, std::string> names;
  for (const auto& a : d->ax->running_apps()) names[a.pid] = a.name;
  const int self = getpid();
  for (const auto& w : d->windows->stacking()) {
    if (w.pid == self) continue;
    if (on_screen_only && !w.on_screen) continue;
    Win win;
    win.owner_name = names.contains(w.pid) ? names[w.pid] : "";
    win.title = w.title;
    win.width = w.width, win.height = w.height, win.x = w.x, win.y = w.y;
    win.window_number = static_cast<uint32_t>(w.id);
    win.owner_pid = w.pid;
    out.push_back(std::move(win));
  }
  return out;
}

std::optional<Win> window_of_app() {
  for (auto& w : list_windows(true)) {
    if (w.width < 320 || w.height < 240 || w.owner_name.empty() || w.owner_name.starts_with("Quillet")) continue;
    return w;
  }
  return std::nullopt;
}

bool owner_matches(std::string_view query, std::string_view owner) {
  return text::to_lower(owner).find(text::to_lower(query)) != std::string::npos && !owner.starts_with("Quillet");
}

bool is_frontmost(int pid) {
  auto d = desk();
  return d && d->windows && d->windows->active_pid() == pid;
}

std::expected<Win, TypeOutcome> bring_to_front(const std::optional<std::string>& app) {
  auto d = desk();
  std::optional<Win> found;
  const std::string name = app ? text::trim(*app) : "";
  if (!name.empty()) {
    for (auto& w : list_windows(true))
      if (owner_matches(name, w.owner_name)) {
        found = w;
        break;
      }
    if (!found)
      for (auto& w : list_windows(false))
        if (owner_matches(name, w.owner_name) && w.width >= 200 && w.height >= 120) {
          found = w;
          break;
        }
  } else {
    found = window_of_app();
  }
  if (!found || !d || !d->windows) return std::unexpected(TypeOutcome{NoWindow{}});
  if (auto reason = sensitive_window_reason(*found)) return std::unexpected(TypeOutcome{Refused{*reason}});
  d->windows->activate(found->window_number);
  pause_ms(450);
  if (is_frontmost(found->owner_pid)) return *found;
  // A second request: some window managers refuse the first while another
  // window holds the focus.
  d->windows->activate(found->window_number);
  pause_ms(700);
  if (is_frontmost(found->owner_pid)) return *found;
  vlog::info("look", "{} would not come to the front", found->owner_name);
  return std::unexpected(TypeOutcome{NotInFront{found->owner_name}});
}

namespace {
std::mutex g_excluded_mutex;
std::function<std::vector<std::string>()> g_excluded_source;
}  // namespace

void set_excluded_apps_source(std::function<std::vector<std::string>()> source) {
  std::lock_guard lock(g_excluded_mutex);
  g_excluded_source = std::move(source);
}

std::optional<std::string> private_app_reason(const Win& w) {
  if (guard::is_password_app(w.owner_name)) return fmt::format("{} is one of the apps Nimbo never reads.", w.owner_name);
  std::function<std::vector<std::string>()> source;
  {
    std::lock_guard lock(g_excluded_mutex);
    source = g_excluded_source;
  }
  if (source) {
    std::vector<std::string> excluded;
    try {
      excluded = source();
    } catch (const std::exception& e) {
      vlog::info("look", "the excluded apps could not be read: {}", e.what());
      return std::string("That window is one Nimbo never reads.");
    }
    // An excluded app's Linux twins are excluded with it, as capture has it.
    for (const auto& e : excluded)
      if (app_names::is(w.owner_name, e))
        return fmt::format("{} is one of your private apps, which Nimbo never reads.", w.owner_name);
  }
  return std::nullopt;
}

std::optional<std::string> sensitive_window_reason(const Win& w) {
  if (auto reason = private_app_reason(w)) return reason;
  if (guard::sensitive_kind(w.title, "")) return std::string("That window is one Nimbo never reads.");
  const std::string low = text::to_lower(w.title);
  for (const char* word : {"bank", "wallet", "seed phrase", "private key", "password", "coinbase", "binance", "metamask"})
    if (low.find(word) != std::string::npos) return std::string("That window looks like money or keys, which Nimbo never reads.");
  return std::nullopt;
}

// ---- comparing texts ----

std::string normalize_box_text(std::string_view t) {
  std::string out;
  bool space = false;
  size_t i = 0;
  while (i < t.size()) {
    const size_t from = i;
    const int32_t c = text::decode_next(t, i);
    if (c == 0x200B || c == 0xFEFF) continue;
    if (c >= 0 && text::is_white_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    switch (c) {
      case 0x2013: case 0x2014: case 0x2212: out += '-'; break;
      case 0x2018: case 0x2019: case 0x2032: out += '\''; break;
      case 0x201C: case 0x201D: case 0x2033: out += '"'; break;
      case 0x2026: out += '.'; break;
      default: out.append(t.substr(from, i - from));
    }
  }
  return out;
}

std::vector<std::string> words_of(std::string_view t) {
  std::vector<std::string> out;
  const std::string low = text::to_lower(normalize_box_text(t));
  size_t i = 0;
  while (i <= low.size()) {
    size_t j = low.find(' ', i);
    if (j == std::string::npos) j = low.size();
    std::string w = low.substr(i, j - i);
    if (text::char_count(w) >= 3) out.push_back(std::move(w));
    i = j + 1;
  }
  return out;
}

bool box_shows(std::string_view box_text, std::string_view typed) {
  const auto w = words_of(typed);
  if (w.empty()) return !normalize_box_text(box_text).empty();
  const auto b = words_of(box_text);
  size_t hits = 0;
  for (const auto& x : w)
    if (std::find(b.begin(), b.end(), x) != b.end()) ++hits;
  return 2 * hits >= w.size();
}

// ---- keys ----

bool press_key(uint16_t code) {
  auto d = desk();
  return d && d->keys && d->keys->press(code);
}

bool press_backspace(uint64_t count) {
  if (count == 0) return true;
  auto d = desk();
  if (!d || !d->keys) return false;
  for (uint64_t i = 1; i <= count; ++i) {
    if (!d->keys->press(keys::kBackspace)) return false;
    if (i % 40 == 0) pause_ms(5);
  }
  return true;
}

}  // namespace screen_look
