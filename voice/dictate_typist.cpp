// The dictation typist: the field readers, typing and taking back pieces,
// the background polish by piece ids, polishing before typing where the box
// cannot be read, the recheck at let-go and the once-at-let-go mode.
#include "voice/dictate_typist.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "capture/shortcut_hint.h"
#include "capture/typing.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/text.h"
#include "platform/keys.h"
#include "voice/dictate_polish.h"
#include "voice/dictation_context.h"
#include "voice/vocab_learning.h"

namespace dictate {

namespace {

// A dictated text as a log shows it: quoted when content may be logged.
std::string q(std::string_view s) {
  if (!vlog::content_allowed()) return vlog::content(s);
  return jsonx::json(std::string(s)).dump(-1, ' ', false, jsonx::json::error_handler_t::replace);
}

int64_t mono_ms() { return vclock::get().mono_ns() / 1'000'000; }

bool is_collapsible(int32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x2028 || c == 0x2029;
}

std::string trim_blanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool ends_sentence(std::string_view t) {
  if (t.empty() || t.ends_with("...")) return false;
  const char last = t.back();
  return last == '.' || last == '?' || last == '!';
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

struct Seg {
  std::string text;
  uint64_t id = 0;
};

enum class FieldMode { NotProbed, Readable, Unreadable };

// The window typed into, so a blind deletion never lands elsewhere.
std::optional<int> active_pid() {
  auto d = screen_look::desk();
  if (!d || !d->windows) return std::nullopt;
  return d->windows->active_pid();
}

class Typist {
 public:
  explicit Typist(TypistStart start) : s_(std::move(start)) {}
  void run();

 private:
  size_t type_piece(std::string_view text, uint64_t id);
  bool take_back(size_t n, bool strict);
  void polish_pending(std::vector<std::string>& pending);
  void polish_then_type(std::vector<std::string>& pending);
  void apply(const TypistMsg& m);
  void probe();
  void read_around_cursor();
  void final_step(const std::vector<std::string>& heard_all);
  void run_held();
  std::string typed_text() const {
    std::string all;
    for (const auto& seg : segs_) all += seg.text;
    return all;
  }
  void flush(std::vector<std::string>& pending) {
    if (mode_ == FieldMode::Unreadable) polish_then_type(pending);
    else polish_pending(pending);
  }
  void learn(std::string_view heard) {
    if (s_.app) vocab::after_dictation(*s_.app, s_.context.app_name, heard, text::trim(typed_text()), before_, after_);
  }

  TypistStart s_;
  std::vector<Seg> segs_;
  std::string field_at_start_;
  std::string before_, after_;
  uint64_t next_id_ = 1;
  int polishing_ = 0;
  bool frozen_ = false;
  FieldMode mode_ = FieldMode::NotProbed;
  std::optional<int> typed_into_;
};

void Typist::read_around_cursor() {
  if (guard::is_password_app(s_.context.app_name)) return;
  auto d = screen_look::desk();
  if (!d || !d->ax) return;
  auto e = d->ax->focused_element();
  if (!e || screen_look::focus_is_password()) return;
  auto value = d->ax->text(*e);
  auto range = d->ax->selected_range(*e);
  if (!value || !range || range->start < 0) return;
  auto placeholder = d->ax->placeholder(*e);
  if ((placeholder && text::trim(*placeholder) == text::trim(*value)) || is_shortcut_hint(*value)) return;
  auto around = split_at_cursor(*value, range->start, range->length());
  before_ = std::move(around.before);
  after_ = std::move(around.after);
  if (!before_.empty() || !after_.empty())
    log(fmt::format("[dictate] context: {} chars before the cursor, {} after", text::char_count(before_),
                    text::char_count(after_)));
}

void Typist::probe() {
  auto reading = read_before_cursor();
  if (!reading) {
    // No switch makes a box readable here; look once more after the app
    // had a moment, as a freshly focused box may not answer at once.
    screen_look::pause_ms(250);
    reading = read_before_cursor();
  }
  field_at_start_ = reading.value_or("");
  log(fmt::format("[dictate] field: {}{}", describe_focus(),
                  reading ? "" : "; cannot be read, so each sentence is polished before it is typed"));
  if (!reading) {
    log("[dictate] the field cannot be read; each sentence is polished before it is typed");
    mode_ = FieldMode::Unreadable;
  } else {
    mode_ = FieldMode::Readable;
  }
}

size_t Typist::type_piece(std::string_view raw, uint64_t id) {
  const std::string piece = trim_blanks(expand_shortcuts(s_.context.shortcuts, raw));
  if (piece.empty()) return 0;
  bool space = false;
  const std::string typed = typed_text();
  if (!typed.empty()) {
    space = !(typed.ends_with('\n') || piece.starts_with('\n'));
  } else if (!before_.empty()) {
    const std::string last = text::last_chars(before_, 1);
    size_t i = 0;
    const int32_t lc = text::decode_next(last, i);
    i = 0;
    const int32_t fc = text::decode_next(piece, i);
    const bool no_space = text::is_white_space(lc) || lc == '"' || lc == 0x201C || text::ascii_one_of(lc, "#'(/@[{") ||
                          text::is_white_space(fc) || text::ascii_one_of(fc, "!),.:;?");
    space = !no_space;
  }
  const std::string out = (space ? " " : "") + piece;
  auto d = screen_look::desk();
  if (!d || !d->keys) return 0;
  // The window the keys go to is the one in front as typing starts: read
  // after it, a window that took the focus meanwhile would pass for it, and
  // a blind take-back would delete in that window.
  const std::optional<int> front = typed_into_ ? typed_into_ : active_pid();
  {
    std::lock_guard lock(keys::input_lock());
    if (!speech::type_text(*d->keys, out)) return 0;
  }
  if (!typed_into_) typed_into_ = front;
  segs_.push_back({out, id});
  return text::split_white(piece).size();
}

bool Typist::take_back(size_t n, bool strict) {
  if (n == 0 || frozen_ || segs_.size() < n) return false;
  std::string tail;
  for (size_t i = segs_.size() - n; i < segs_.size(); ++i) tail += segs_[i].text;
  const size_t units = text::char_count(tail);
  const int64_t allowed = 800 + 2 * static_cast<int64_t>(units);
  const std::string expected = collapse_spaces(tail);
  auto d = screen_look::desk();
  if (!d || !d->keys) return false;

  auto drop = [&] { segs_.resize(segs_.size() - n); };
  auto reading = read_before_cursor();
  if (!reading) {
    if (strict) {
      log("[dictate] the field cannot be read; leaving the words as heard");
      return false;
    }
    // Blind: only while the window typed into is still in front.
    if (typed_into_ && active_pid() != typed_into_) {
      log("[dictate] another window is in front; nothing is taken back");
      return false;
    }
    bool ok;
    {
      std::lock_guard lock(keys::input_lock());
      ok = screen_look::press_backspace(text::grapheme_count(tail));
    }
    if (ok) drop();
    return ok;
  }
  std::string prefix;
  const int64_t first = mono_ms();
  while (true) {
    const std::string collapsed = collapse_spaces(reading.value_or(""));
    if (reading && collapsed.ends_with(expected)) {
      prefix = collapsed.substr(0, collapsed.size() - expected.size());
      break;
    }
    if (mono_ms() - first > 600) {
      log(fmt::format("[dictate] the field does not end with what was typed; leaving it as is ({})",
                      dictation::field_diff(read_before_cursor().value_or(""), tail)));
      return false;
    }
    screen_look::pause_ms(60);
    reading = read_before_cursor();
  }
  bool ok = false;
  {
    std::lock_guard lock(keys::input_lock());
    // The typed range exactly, when the box lets us; else one Backspace
    // per character as the user sees it.
    auto e = d->ax ? d->ax->focused_element() : std::nullopt;
    auto range = e ? d->ax->selected_range(*e) : std::nullopt;
    if (e && range && range->length() == 0 && range->start >= static_cast<int64_t>(units))
      ok = d->ax->delete_text(*e, ax::Range{range->start - static_cast<int64_t>(units), range->start});
    if (!ok) ok = screen_look::press_backspace(text::grapheme_count(tail));
  }
  if (!ok) return false;
  struct Candidate {
    std::string text;
    bool cut;
  };
  std::vector<Candidate> candidates;
  auto add = [&](std::string_view c) {
    const bool cut = text::char_count(c) > 4000;
    candidates.push_back({collapse_spaces(cut ? text::last_chars(c, 4000) : std::string(c)), cut});
  };
  add(prefix);
  if (prefix.empty() && !field_at_start_.empty()) add(field_at_start_);
  const int64_t started = mono_ms();
  std::string last;
  while (true) {
    auto now = read_before_cursor();
    if (!now) break;
    last = collapse_spaces(*now);
    for (const auto& c : candidates)
      if (last.ends_with(c.text) && (last.size() == c.text.size() || c.cut)) {
        drop();
        return true;
      }
    if (mono_ms() - started > allowed) {
      vlog::raw(fmt::format("[dictation] field differs: {}", dictation::field_diff(last, candidates[0].text)));
      break;
    }
    screen_look::pause_ms(60);
  }
  log("[dictate] the take-back did not read back; no more edits this session");
  frozen_ = true;
  return false;
}

void Typist::polish_pending(std::vector<std::string>& pending) {
  if (pending.empty()) return;
  const std::string heard = join(pending, " ");
  const size_t n = std::min(pending.size(), segs_.size());
  pending.clear();
  if (segs_.empty() || frozen_) return;
  std::vector<uint64_t> ids;
  std::string before = before_;
  for (size_t i = 0; i < segs_.size(); ++i) {
    if (i < segs_.size() - n) before += segs_[i].text;
    else ids.push_back(segs_[i].id);
  }
  ++polishing_;
  try {
    std::thread([channel = s_.channel, ids, heard, ctx = s_.context.writing_context, names = s_.context.names, before,
                 after = after_] {
      pthread_setname_np(pthread_self(), "dictate-polish");
      auto p = polish_sentence(heard, ctx, names, before, after);
      channel->send(TypistMsg{TypistMsg::Kind::Polished, p.text, ids, heard, p.delete_last});
    }).detach();
  } catch (const std::system_error&) {
    // The sentence stays as heard.
    --polishing_;
  }
}

void Typist::polish_then_type(std::vector<std::string>& pending) {
  if (pending.empty()) return;
  const std::string heard = join(pending, " ");
  pending.clear();
  auto p = polish_sentence(heard, s_.context.writing_context, s_.context.names, before_ + typed_text(), after_);
  if (p.delete_last) take_back(1, false);
  const std::string t = text::trim(p.text);
  s_.words->fetch_add(type_piece(t, next_id_++));
  if (!t.empty() && t != heard) log(fmt::format("[dictate] polished before typing: {} -> {}", q(heard), q(t)));
}

void Typist::apply(const TypistMsg& m) {
  polishing_ = std::max(0, polishing_ - 1);
  const std::string t = text::trim(m.text);
  if (m.ids.empty()) return;
  auto at = std::find_if(segs_.begin(), segs_.end(), [&](const Seg& s) { return s.id == m.ids[0]; });
  if (at == segs_.end()) {
    log(fmt::format("[dictate] polish came back for words no longer there ({})", q(m.heard)));
    return;
  }
  const size_t first = static_cast<size_t>(at - segs_.begin());
  if (segs_.size() - first < m.ids.size()) {
    log(fmt::format("[dictate] polish came back for words no longer together ({})", q(m.heard)));
    return;
  }
  for (size_t i = 0; i < m.ids.size(); ++i)
    if (segs_[first + i].id != m.ids[i]) {
      log(fmt::format("[dictate] polish came back for words no longer together ({})", q(m.heard)));
      return;
    }
  const std::vector<Seg> later(segs_.begin() + static_cast<long>(first + m.ids.size()), segs_.end());
  size_t later_units = 0;
  for (const auto& s : later) later_units += text::char_count(s.text);
  if (later.empty() && m.delete_last) {
    if (take_back(m.ids.size() + 1, true) && !t.empty()) type_piece(t, next_id_++);
    return;
  }
  if (!later.empty() && m.delete_last) {
    log(fmt::format("[dictate] a spoken delete came back late; ignored ({})", q(m.heard)));
    return;
  }
  if (t.empty() || t == m.heard) {
    log(fmt::format("[dictate] polished: unchanged ({} fragment{})", m.ids.size(), m.ids.size() == 1 ? "" : "s"));
    return;
  }
  if (later_units > 400) {
    log(fmt::format("[dictate] polish came back after much more was typed; left for the recheck ({})", q(m.heard)));
    return;
  }
  if (!take_back(m.ids.size() + later.size(), true)) return;
  type_piece(t, next_id_++);
  for (const auto& s : later) {
    size_t i = 0;
    while (i < s.text.size() && (s.text[i] == ' ' || s.text[i] == '\t')) ++i;
    type_piece(std::string_view(s.text).substr(i), s.id);
  }
  log(fmt::format("[dictate] polished: {} -> {}", q(m.heard), q(t)));
}

void Typist::final_step(const std::vector<std::string>& heard_all) {
  if (segs_.size() >= 2 && !frozen_ && mode_ == FieldMode::Readable) {
    const std::string whole = typed_text();
    const std::string c = recheck(whole, s_.context.writing_context, s_.context.names, before_, after_);
    auto rtrim = [](std::string s) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
      return s;
    };
    if (c.empty() || rtrim(c) == rtrim(whole)) {
      log("[dictate] rechecked: nothing to change");
    } else if (take_back(segs_.size(), true)) {
      type_piece(rtrim(c), next_id_++);
      log(fmt::format("[dictate] rechecked: {} -> {}", q(whole), q(c)));
    }
  }
  if (!segs_.empty() && !frozen_) learn(join(heard_all, " "));
}

void Typist::run_held() {
  std::vector<std::string> texts;
  TypistMsg m;
  while (s_.channel->receive(std::nullopt, m) == TypistChannel::Got::Message) {
    if (m.kind == TypistMsg::Kind::End) break;
    if (m.kind != TypistMsg::Kind::Heard) continue;
    const std::string t = text::trim(m.text);
    if (t.empty()) continue;
    if (auto cmd = spoken_command(t)) {
      if (cmd->take_back) {
        if (!texts.empty()) texts.pop_back();
        log("[dictate] took back the last sentence (not yet typed)");
      } else {
        texts.push_back(cmd->text);
      }
      continue;
    }
    log(fmt::format("[dictate] heard: {}", q(t)));
    texts.push_back(t);
  }
  std::string all = join(texts, " ");
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{" \n ", "\n"}, {" \n", "\n"}, {"\n ", "\n"}}) {
    for (size_t at = all.find(from); at != std::string::npos; at = all.find(from, at)) all.replace(at, from.size(), to);
  }
  const std::string heard = text::trim(all);
  if (heard.empty()) return;
  std::string c = text::trim(recheck(heard, s_.context.writing_context, s_.context.names, before_, after_));
  if (c.empty()) c = heard;
  if (!after_.empty()) {
    size_t i = 0;
    const int32_t first = text::decode_next(after_, i);
    if (text::is_alnum(first) && !c.empty() && !text::is_white_space(static_cast<unsigned char>(c.back())))
      c += " ";
  }
  if (c != heard) log(fmt::format("[dictate] corrected at let-go: {} -> {}", q(heard), q(c)));
  log(fmt::format("[dictate] field: {}", describe_focus()));
  const size_t words = type_piece(c, next_id_++);
  s_.words->fetch_add(words);
  log(fmt::format("[dictate] typed at let-go: {} words, once", words));
  if (words > 0) learn(heard);
}

void Typist::run() {
  read_around_cursor();
  if (s_.held) {
    run_held();
    return;
  }
  std::vector<std::string> pending, heard_all;
  bool ending = false;
  TypistMsg m;
  while (true) {
    std::optional<int64_t> limit;
    if (ending) limit = 5000;
    else if (!pending.empty()) limit = 1200;
    const auto got = s_.channel->receive(limit, m);
    if (got == TypistChannel::Got::Timeout) {
      if (ending) {
        log("[dictate] a polish did not come back in time; moving on");
        break;
      }
      flush(pending);
      continue;
    }
    if (got == TypistChannel::Got::Closed || m.kind == TypistMsg::Kind::End) {
      if (ending) continue;  // already flushed; wait for the answers
      flush(pending);
      if (polishing_ > 0) {
        ending = true;
        continue;
      }
      break;
    }
    if (m.kind == TypistMsg::Kind::Polished) {
      apply(m);
      if (ending && polishing_ == 0) break;
      continue;
    }
    if (ending) continue;  // heard after the end: dropped
    if (auto cmd = spoken_command(m.text)) {
      flush(pending);
      if (cmd->take_back) {
        if (take_back(1, false)) log("[dictate] took back the last sentence");
      } else {
        type_piece(cmd->text, next_id_++);
      }
      continue;
    }
    const std::string t = text::trim(m.text);
    log(fmt::format("[dictate] heard: {}", q(t)));
    heard_all.push_back(t);
    if (mode_ == FieldMode::NotProbed) probe();
    if (mode_ == FieldMode::Unreadable) {
      pending.push_back(t);
      if (ends_sentence(t)) polish_then_type(pending);
      continue;
    }
    if (s_.context.latin_only && dictation::has_non_latin_letter(t)) {
      polish_pending(pending);
      std::vector<std::string> alone{t};
      polish_then_type(alone);
      continue;
    }
    const size_t words = type_piece(t, next_id_++);
    s_.words->fetch_add(words);
    if (words > 0) pending.push_back(t);
    if (ends_sentence(t)) polish_pending(pending);
  }
  final_step(heard_all);
}

}  // namespace

void run_typist(TypistStart start) { Typist(std::move(start)).run(); }

// ---- Commands, shortcuts and field readers ----

std::optional<SpokenCommand> spoken_command(std::string_view raw) {
  std::string t = text::trim(raw);
  while (!t.empty() && (t.back() == '!' || t.back() == ',' || t.back() == '.')) t.pop_back();
  t = text::trim(text::to_lower(t));
  static const std::vector<std::string_view> take_backs{"undo",        "delete",      "undo that",   "backspace",
                                                        "delete that", "delete this", "scratch that"};
  if (std::find(take_backs.begin(), take_backs.end(), t) != take_backs.end()) return SpokenCommand{"", true};
  if (t == "newline" || t == "new line" || t == "line break") return SpokenCommand{"\n", false};
  if (t == "paragraph" || t == "new paragraph") return SpokenCommand{"\n\n", false};
  return std::nullopt;
}

std::string expand_shortcuts(const std::vector<Context::Shortcut>& shortcuts, std::string_view input) {
  std::string out(input);
  for (const auto& s : shortcuts) {
    const std::string heard = text::trim(s.heard);
    if (heard.empty()) continue;
    auto re = rx::Regex::compile("\\b" + rx::escape(heard) + "\\b[.!]?", true);
    if (!re) continue;
    const std::string replacement = text::trim(s.text);
    out = re->replace_all(out, [&](const rx::Match&) { return replacement; });
  }
  return out;
}

AroundCursor split_at_cursor(std::string_view value, int64_t location, int64_t length) {
  const int64_t count = static_cast<int64_t>(text::char_count(value));
  const int64_t start = std::clamp<int64_t>(location, 0, count);
  const int64_t end = std::min(start + std::max<int64_t>(length, 0), count);
  const std::string before = text::first_chars(value, static_cast<size_t>(start));
  const std::string rest = std::string(value.substr(text::first_chars(value, static_cast<size_t>(end)).size()));
  return {text::last_chars(before, 800), text::first_chars(rest, 300)};
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool in_run = false;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const int32_t c = text::decode_next(s, i);
    if (is_collapsible(c)) {
      if (!in_run) out += ' ';
      in_run = true;
      continue;
    }
    in_run = false;
    out.append(s.substr(at, i - at));
  }
  return out;
}

std::optional<std::string> read_before_cursor() {
  auto d = screen_look::desk();
  if (!d || !d->ax) return std::nullopt;
  auto e = d->ax->focused_element();
  if (!e) return std::nullopt;
  auto value = d->ax->text(*e);
  auto range = d->ax->selected_range(*e);
  if (!value || !range || range->start < 0) return std::nullopt;
  if (auto p = d->ax->placeholder(*e); p && *p == *value) return std::string();
  const size_t end = std::min<size_t>(static_cast<size_t>(range->start), text::char_count(*value));
  return text::last_chars(text::first_chars(*value, end), 4000);
}

std::string describe_focus() {
  auto d = screen_look::desk();
  if (!d || !d->ax) return "no accessibility";
  std::string app = "?";
  if (auto info = d->ax->front_app())
    if (auto el = d->ax->application(info->pid))
      if (auto t = d->ax->string_attr(*el, "AXTitle")) app = *t;
  auto e = d->ax->focused_element();
  if (!e) return fmt::format("{}: no focused element", app);
  const std::string role = d->ax->string_attr(*e, "AXRole").value_or("?");
  auto value = d->ax->text(*e);
  const std::string val = value ? fmt::format("{} chars", text::char_count(*value)) : "missing";
  return fmt::format("{}: role {}, value {}, selected range {}", app, role, val,
                     d->ax->selected_range(*e) ? "present" : "missing");
}

}  // namespace dictate

namespace dictation {

std::string field_diff(std::string_view field, std::string_view expected) {
  const std::string f = text::sanitize_utf8(field), x = text::sanitize_utf8(expected);
  const size_t fn = text::char_count(f), xn = text::char_count(x);
  size_t same = 0;
  while (same < fn && same < xn && text::last_chars(f, same + 1) == text::last_chars(x, same + 1)) ++same;
  auto before_common = [&](const std::string& s, size_t n) {
    return text::last_chars(text::first_chars(s, n - same), 40);
  };
  auto quote = [](const std::string& s) {
    if (!vlog::content_allowed()) return vlog::content(s);
    return jsonx::json(s).dump(-1, ' ', false, jsonx::json::error_handler_t::replace);
  };
  return fmt::format("field {} units, expected {}; same last {} chars; field then ends {}, expected {}", fn, xn, same,
                     quote(before_common(f, fn)), quote(before_common(x, xn)));
}

}  // namespace dictation
