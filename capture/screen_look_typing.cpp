// Typing into the box with the cursor, the record of what was typed, and
// sending or taking out that draft again.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/paste.h"
#include "capture/screen_look.h"
#include "capture/text.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/text.h"
#include "capture/typing.h"

namespace screen_look {
namespace {

constexpr int64_t kDraftLifeNs = 900'000'000'000;

std::mutex g_draft_mu;
std::optional<TypedDraft> g_draft;

std::string opt_len(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "none"; }

// The last `n` code points of `s`.
std::string last_points(std::string_view s, uint64_t n) {
  const uint64_t len = text_length(s);
  const std::string head = text::first_chars(s, len - std::min(n, len));
  return std::string(s.substr(head.size()));
}

std::string rtrim(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
  return std::string(s.substr(0, end));
}

std::string first_word(std::string_view name) {
  const std::string t = text::trim(name);
  return t.substr(0, t.find(' '));
}

// Takes the last `n` code points out of the focused box: its own delete on
// exact offsets, else one Backspace per user-perceived character of them
// (an emoji with its skin tone is one press, not two).
bool delete_last(uint64_t n, const std::optional<std::string>& shown) {
  if (n == 0) return true;
  auto d = desk();
  if (!d) return false;
  if (auto f = d->ax->focused_element()) {
    auto caret = d->ax->selected_range(*f);
    if (caret && caret->length() == 0 && caret->start >= static_cast<int64_t>(n) &&
        d->ax->delete_text(*f, ax::Range{caret->start - static_cast<int64_t>(n), caret->start}))
      return true;
  }
  const uint64_t presses = shown ? text::grapheme_count(last_points(*shown, n)) : n;
  return press_backspace(presses);
}

// Puts a text part in at the caret: the box's own insert outside web pages
// (web editors may ignore text that arrives without input events), keys
// where the insert is refused, so nothing goes in twice.
bool put_text(std::string_view t) {
  auto d = desk();
  if (!d) return false;
  if (auto f = d->ax->focused_element(); f && !d->ax->in_web_area(*f)) {
    auto sel = d->ax->selected_range(*f);
    if (sel && sel->length() == 0 && d->ax->insert_text(*f, sel->start, t)) {
      const int64_t end = sel->start + static_cast<int64_t>(text_length(t));
      d->ax->set_selected_range(*f, ax::Range{end, end});
      return true;
    }
  }
  // Line breaks as the app in front takes them (Alt+Return in Messages).
  return d->keys && speech::type_text(*d->keys, t, speech::line_break_for(capture::frontmost_app_name(*d->ax)));
}

std::string tree_key(ax::Accessibility& ax, const ax::Element& e, const std::string& role, const std::string& name) {
  auto f = ax.frame(e);
  return fmt::format("{}|{}|{}|{}", role, name, f ? static_cast<int64_t>(std::lround(f->x)) : -1,
                     f ? static_cast<int64_t>(std::lround(f->y)) : -1);
}

const std::set<std::string> kSuggestionRoles = {"AXRow",      "AXCell",       "AXGroup",      "AXButton",
                                                "AXMenuItem", "AXStaticText", "AXOutlineRow"};

// The lower-cased word is one of the name's runs of letters and digits.
bool carries_word(std::string_view name, const std::string& word) {
  const auto words = text::alnum_words(text::to_lower(name));
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Walks an app's tree from its application element, at most 8000 elements.
template <class F>
void walk_app(ax::Accessibility& ax, int pid, F fn) {
  auto app = ax.application(pid);
  if (!app) return;
  // Roles, names and children come in batches rather than one call each.
  ax.prefetch(*app, 8000, 8000, 2'000'000'000, false, {});
  std::vector<ax::Element> stack{*app};
  size_t seen = 0;
  while (!stack.empty() && seen < 8000) {
    ax::Element e = stack.back();
    stack.pop_back();
    ++seen;
    fn(e);
    if (auto kids = ax.children(e))
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
  }
}

// The length of a reading, or none.
std::optional<uint64_t> len_of(const std::optional<BoxReading>& r) {
  if (!r) return std::nullopt;
  return r->length;
}

}  // namespace

// ---- the typed-draft slot ----

std::optional<TypedDraft> typed_draft() {
  std::lock_guard lock(g_draft_mu);
  if (!g_draft || vclock::get().mono_ns() - g_draft->typed_at_ns >= kDraftLifeNs) return std::nullopt;
  return g_draft;
}

std::optional<TypedDraft> typed_draft_for(std::string_view app) {
  auto d = typed_draft();
  if (!d || d->app != app) return std::nullopt;
  return d;
}

void set_typed_draft(std::optional<TypedDraft> d) {
  std::lock_guard lock(g_draft_mu);
  g_draft = std::move(d);
}

// ---- typing ----

std::vector<Part> split_mentions(std::string_view t, std::vector<std::string> mentions) {
  for (auto& m : mentions) m = text::trim(m);
  std::stable_sort(mentions.begin(), mentions.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<Part> out;
  std::string pending;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '@') {
      std::optional<std::pair<std::string, size_t>> hit;  // name, bytes matched
      for (const auto& name : mentions) {
        if (name.empty()) continue;
        for (const std::string& cand : {name, first_word(name)}) {
          // The text after the "@" is lowered piece by piece: lowering the
          // whole text moves its bytes (a Kelvin sign becomes one byte).
          const std::string lc = text::to_lower(cand);
          if (lc.empty() || text::to_lower(t.substr(i + 1, cand.size())) != lc) continue;
          size_t after = i + 1 + cand.size();
          if (after < t.size()) {
            size_t k = after;
            if (text::is_alnum(text::decode_next(t, k))) continue;
          }
          hit = std::pair{name, cand.size()};
          break;
        }
        if (hit) break;
      }
      if (hit) {
        if (!pending.empty()) out.push_back(Text{std::move(pending)}), pending.clear();
        out.push_back(Mention{hit->first});
        i += 1 + hit->second;
        continue;
      }
    }
    pending += t[i++];
  }
  if (!pending.empty()) out.push_back(Text{std::move(pending)});
  return out;
}

std::vector<std::string> mention_snapshot(int pid, std::string_view name) {
  std::vector<std::string> out;
  auto d = desk();
  if (!d) return out;
  const std::string first = text::to_lower(first_word(name));
  walk_app(*d->ax, pid, [&](const ax::Element& e) {
    // Only elements carrying the name can be taken for a suggestion, so
    // only theirs are worth a position read (one round trip each).
    const std::string role = d->ax->string_attr(e, "AXRole").value_or("");
    if (!kSuggestionRoles.contains(role)) return;
    const std::string nm = element_name(e);
    if (carries_word(nm, first)) out.push_back(tree_key(*d->ax, e, role, nm));
  });
  return out;
}

std::optional<ax::Element> find_mention_suggestion(int pid, std::string_view name,
                                                   const std::vector<std::string>& snapshot, bool verbose) {
  auto d = desk();
  if (!d) return std::nullopt;
  ax::Accessibility& ax = *d->ax;
  const std::string first = text::to_lower(first_word(name));
  auto f = ax.focused_element();
  auto ff = f ? ax.frame(*f) : std::nullopt;
  if (!ff) return std::nullopt;
  const std::set<std::string> before(snapshot.begin(), snapshot.end());
  std::optional<ax::Element> best;
  double best_gap = 0;
  std::vector<std::string> carrying;
  walk_app(ax, pid, [&](const ax::Element& e) {
    const std::string role = ax.string_attr(e, "AXRole").value_or("");
    if (!kSuggestionRoles.contains(role)) return;
    const std::string nm = element_name(e);
    if (!carries_word(nm, first)) return;
    const std::string key = tree_key(ax, e, role, nm);
    const bool fresh = !before.contains(key);
    auto fr = ax.frame(e);
    if (verbose && carrying.size() < 8)
      carrying.push_back(fmt::format("{} {} at {}{}", role, nm, fr ? fmt::format("({}, {})", fr->x, fr->y) : "none",
                                     fresh ? " NEW" : ""));
    if (!fresh || !fr) return;
    if (fr->x < ff->x - 40 || fr->x > ff->x + ff->width + 40) return;
    // Suggestion lists open above the box (chat boxes sit at the bottom).
    const double gap = ff->y - fr->y;
    if (gap < 0 || gap > 520) return;
    if (!best || gap < best_gap) best = e, best_gap = gap;
  });
  if (verbose && !best)
    vlog::info("look", "no mention suggestion for {}; elements carrying the name: {}", vlog::content(name),
               vlog::content(fmt::format("{}", fmt::join(carrying, "; "))));
  return best;
}

std::vector<std::string> mention_names(const nlohmann::json* mention, size_t wanted) {
  std::vector<std::string> names;
  if (!mention || !mention->is_array()) return names;
  for (const auto& element : *mention) {
    if (names.size() >= wanted) break;
    if (!element.is_string()) continue;
    std::string name = text::trim(element.get<std::string>());
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> mention_arg(const nlohmann::json& args) {
  const nlohmann::json* mention = nullptr;
  if (args.is_object())
    if (auto it = args.find("mention"); it != args.end()) mention = &*it;
  return mention_names(mention, 10);
}

std::string box_label(const Typed& typed, uint64_t words) {
  const std::string where = typed.box ? fmt::format("the \"{}\" box in {}", *typed.box, typed.app)
                                      : fmt::format("{}'s message box", typed.app);
  std::string out = fmt::format("Typed {} words into {}. Not sent: they read it and send it.", words, where);
  if (!typed.verified)
    out += " That box does not share its text, so it could not be read back: say it should be there and ask them to "
           "glance at it.";
  std::vector<std::string> tagged, untagged;
  for (const auto& [n, ok] : typed.mentions) (ok ? tagged : untagged).push_back(n);
  if (!tagged.empty()) out += fmt::format(" Tagged: {}.", fmt::join(tagged, ", "));
  if (!untagged.empty()) out += fmt::format(" Could not tag {}, so left them out of the message.", fmt::join(untagged, ", "));
  return out;
}

DraftStatus draft_in_box(const TypedDraft& draft, const std::optional<BoxReading>& reading) {
  if (!reading || !reading->text || draft.hidden) {
    if (!reading) return Unsure{"unreadable"};
    if (reading->length == 0) return Gone{};
    if (draft.after && *draft.after == reading->length) {
      if (draft.before) return Present{reading->length > *draft.before ? reading->length - *draft.before : 0};
      return Present{reading->length};
    }
    if (draft.before && *draft.before == reading->length) return Gone{};
    return Unsure{"changed"};
  }
  const std::string& box = *reading->text;
  const std::string dt = rtrim(draft.text);
  const std::string bt = rtrim(box);
  if (!dt.empty() && bt.ends_with(dt)) return Present{text_length(dt) + text_length(box) - text_length(bt)};
  const std::string nd = normalize_box_text(draft.text);
  const std::string nb = normalize_box_text(box);
  if (!nd.empty()) {
    if (nd == nb) return Present{text_length(box)};
    if (nb.ends_with(nd)) return Present{std::min(text_length(dt), text_length(box))};
  }
  const std::string head = text::first_chars(text::trim(draft.text), 24);
  if (!text::trim(box).empty() && box.find(head) != std::string::npos) return Unsure{"changed"};
  return Gone{};
}

std::expected<Typed, TypeOutcome> type_into_focused(std::string_view app, std::string_view t,
                                                    const std::vector<std::string>& mentions, bool require_text_box,
                                                    bool add_after, bool rich) {
  auto d = desk();
  const std::string app_s(app);
  if (!d) return std::unexpected(TypeOutcome{CouldNotType{app_s}});
  // 1-2. The checks, before anything is typed.
  const auto [state, selection] = focused_box_state();
  const auto record = typed_draft_for(app);
  const bool password = focus_is_password();
  const bool text_box = !require_text_box || focus_is_text_box();
  std::optional<DraftStatus> earlier;
  if (record) earlier = draft_in_box(*record, read_focused_box());
  if (password) return std::unexpected(TypeOutcome{PasswordField{}});
  if (!text_box) return std::unexpected(TypeOutcome{NoTextBox{}});
  if (selection > 0) return std::unexpected(TypeOutcome{SelectionWouldBeReplaced{}});
  if (earlier && !std::holds_alternative<Gone>(*earlier) && !add_after)
    return std::unexpected(TypeOutcome{EarlierTextStillThere{}});
  if (!add_after && state == BoxTextState::HasText) return std::unexpected(TypeOutcome{BoxHasText{}});

  Typed typed;
  typed.app = app_s;
  std::string expected(t);
  bool pasted = false;
  std::optional<BoxReading> before, after;
  {
    // One keyboard sequence: nobody else's keys in between.
    std::lock_guard input(keys::input_lock());
    // 3.
    before = read_focused_box();
    // 4. A piece with markdown is pasted whole.
    if (mentions.empty() && rich) {
      auto [html, plain] = paste::markdown_to_html(t);
      if (html != "<meta charset=\"utf-8\">" && plain != text::trim(t)) {
        if (!paste::paste_rich(html, plain)) return std::unexpected(TypeOutcome{CouldNotType{app_s}});
        expected = plain;
        pasted = true;
      }
    }
    // 5-6.
    if (!pasted) {
      bool dropped_mention = false;
      for (const auto& part : split_mentions(t, mentions)) {
        if (const auto* tx = std::get_if<Text>(&part)) {
          std::string s = tx->text;
          if (dropped_mention) {
            size_t k = 0;
            while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n')) ++k;
            s.erase(0, k);
          }
          dropped_mention = false;
          if (s.empty()) continue;
          if (!put_text(s)) return std::unexpected(TypeOutcome{CouldNotType{app_s}});
          continue;
        }
        const auto& m = std::get<Mention>(part);
        const std::string token = "@" + first_word(m.name);
        auto front = d->ax->front_app();
        const int pid = front ? front->pid : 0;
        const auto snap = mention_snapshot(pid, m.name);
        // Mention tokens always go in as keys: the app's @-list listens
        // for key input.
        if (!d->keys || !speech::type_text(*d->keys, token)) return std::unexpected(TypeOutcome{CouldNotType{app_s}});
        std::optional<ax::Element> hit;
        for (int k = 0; k < 6 && !hit; ++k) {
          pause_ms(400);
          hit = find_mention_suggestion(pid, m.name, snap, false);
        }
        if (!hit) hit = find_mention_suggestion(pid, m.name, snap, true);
        bool tagged = false;
        if (hit) {
          const auto r1 = read_focused_box();
          press_key(keys::kTab);
          pause_ms(350);
          const auto r2 = read_focused_box();
          if (r1 && r2) tagged = (r1->text && r2->text) ? *r1->text != *r2->text : r1->length != r2->length;
          else tagged = r1.has_value() != r2.has_value();
        }
        if (tagged) {
          vlog::info("look", "tagged {}", vlog::content(m.name));
        } else {
          const auto now = read_focused_box();
          delete_last(text_length(token), now ? now->text : std::optional<std::string>(token));
          vlog::info("look", "could not tag {}; left out", vlog::content(m.name));
          dropped_mention = true;
        }
        typed.mentions.emplace_back(m.name, tagged);
      }
    }
    // 7. Let the box settle.
    after = read_focused_box();
    for (int k = 0; k < 10; ++k) {
      const bool still = before ? (after && after->length == before->length) : !after;
      if (!still) break;
      pause_ms(150);
      after = read_focused_box();
    }
    for (int k = 0; k < 5; ++k) {
      pause_ms(200);
      auto next = read_focused_box();
      const bool same = len_of(next) == len_of(after);
      after = next;
      if (same) break;
    }
    // A busy web editor can stop for a moment mid-way and show the last
    // words later: wait for them before the read-back calls them missing.
    for (int k = 0; k < 20 && after && after->text && paste::word_coverage(expected, *after->text) < 0.7; ++k) {
      pause_ms(150);
      after = read_focused_box();
    }
  }
  // 8. What was added, as the box shows it.
  std::string added = expected;
  if (before && before->text && after && after->text && after->text->starts_with(*before->text)) {
    const std::string rest = after->text->substr(before->text->size());
    if (box_shows(rest, expected)) added = rest;
  }
  // 9.
  TypedDraft draft;
  draft.before = len_of(before);
  draft.after = len_of(after);
  draft.app = app_s;
  draft.text = added;
  draft.typed_at_ns = vclock::get().mono_ns();
  draft.hidden = !(before && before->text);
  set_typed_draft(draft);
  // 10.
  vlog::info("look", "box len before {} after {} (text {})", opt_len(draft.before), opt_len(draft.after),
             draft.hidden ? "hidden" : "shown");
  std::vector<std::string> names;
  for (const auto& [n, _] : typed.mentions) names.push_back(n);
  vlog::info("look", "{} {} chars into {}{}{}", pasted ? "pasted" : "typed", text::char_count(t), app,
             add_after ? ", after what was there" : "",
             names.empty() ? std::string()
                           : fmt::format(", mentions {}", vlog::content(fmt::format("{}", fmt::join(names, ", ")))));
  // 11. Read back.
  const auto last = read_focused_box();
  if (last && last->text && !text::trim(*last->text).empty()) {
    if (paste::word_coverage(expected, *last->text) >= 0.7) {
      typed.verified = true;
      return typed;
    }
    vlog::info("look", "typed into {} but the box does not show it", app);
    return std::unexpected(TypeOutcome{WordsDontShow{app_s}});
  }
  typed.verified = false;
  return typed;
}

// ---- sending and clearing ----

Result<std::string> send_draft(bool as_is) {
  auto draft = typed_draft();
  if (!draft) return fail("There is no draft of yours to send: type it first.");
  auto win = bring_to_front(draft->app);
  if (!win) return fail(typing_outcome_reply(win.error(), draft->app));
  const auto box = read_focused_box();
  vlog::info("look", "send check in {}: box len {} (text {}), draft len before {} after {}", draft->app,
             opt_len(len_of(box)), box && box->text ? "shown" : "hidden", opt_len(draft->before), opt_len(draft->after));
  if (box && box->length == 0) return fail(fmt::format("{}'s box is empty: the draft was sent or cleared already.", draft->app));
  if (!as_is && !std::holds_alternative<Present>(draft_in_box(*draft, box))) {
    if (box && box->text) {
      const auto nb = normalize_box_text(*box->text), nd = normalize_box_text(draft->text);
      // The common start, in code points.
      size_t i = 0, j = 0, same = 0;
      while (i < nb.size() && j < nd.size()) {
        size_t i2 = i, j2 = j;
        if (text::decode_next(nb, i2) != text::decode_next(nd, j2)) break;
        i = i2, j = j2, ++same;
      }
      vlog::info("look",
                 "send refused: box {} chars, draft {} chars, same for the first {}; box then {}, draft then {}",
                 text::char_count(nb), text::char_count(nd), same,
                 vlog::content(text::quoted(text::first_chars(nb.substr(i), 24))),
                 vlog::content(text::quoted(text::first_chars(nd.substr(j), 24))));
    }
    return fail(
        "The draft in the box has changed since I typed it, so I didn't send. If they still want it sent as it is "
        "now, call send_typed again with as_is: true.");
  }
  std::optional<BoxReading> after;
  {
    std::lock_guard input(keys::input_lock());
    press_key(keys::kReturn);
    pause_ms(500);
    after = read_focused_box();
  }
  set_typed_draft(std::nullopt);
  vlog::info("look", "sent the draft in {}", draft->app);
  if (as_is) {
    vlog::info("look", "sent what was in {}'s box, as they said", draft->app);
    if (box && after && after->length != 0 && after->length == box->length)
      return fail(
          fmt::format("I pressed Return but the text is still in {}'s box; it may need Send pressed there.", draft->app));
    return fmt::format("Sent in {}.", draft->app);
  }
  const bool gone = std::holds_alternative<Gone>(draft_in_box(*draft, after)) ||
                    (after && draft->before && *draft->before == after->length) || (!after && !draft->before);
  if (gone) return fmt::format("Sent in {}.", draft->app);
  return fail(
      fmt::format("I pressed Return but the draft is still in {}'s box; it may need Send pressed there.", draft->app));
}

Result<std::string> clear_draft() {
  constexpr std::string_view kR1 =
      "I can't be sure which text in that box is mine, so I left it alone. If they say to empty the box, call "
      "type_into_field with replace true and no text.";
  constexpr std::string_view kStill = "I couldn't take the draft out; it is still in the box.";
  auto draft = typed_draft();
  if (!draft) return fail("Nothing you typed recently is waiting in a box.");
  auto win = bring_to_front(draft->app);
  if (!win) return fail(typing_outcome_reply(win.error(), draft->app));
  const auto box = read_focused_box();
  if (!box || !box->text) return fail(std::string(kR1));
  const auto nb = normalize_box_text(*box->text);
  if (!nb.empty() && nb == normalize_box_text(draft->text)) {
    // The box holds exactly the draft: empty it whole.
    std::optional<BoxReading> again;
    {
      std::lock_guard input(keys::input_lock());
      auto d = desk();
      auto f = d ? d->ax->focused_element() : std::nullopt;
      const bool deleted =
          f && d->ax->delete_text(*f, ax::Range{0, static_cast<int64_t>(box->length)});
      if (!deleted) {
        paste::press_command_key(keys::kA);
        pause_ms(200);
        press_key(keys::kBackspace);
      }
      pause_ms(300);
      again = read_focused_box();
    }
    if (again && again->length > 0) return fail(std::string(kStill));
    set_typed_draft(std::nullopt);
    vlog::info("look", "cleared the whole draft in {}", draft->app);
    return fmt::format("Cleared your draft from {}'s box.", draft->app);
  }
  if (draft->hidden || text_length(draft->text) > 1000) return fail(std::string(kR1));
  const auto status = draft_in_box(*draft, box);
  if (std::holds_alternative<Gone>(status)) {
    set_typed_draft(std::nullopt);
    return fmt::format("{}'s box no longer has your draft: it was cleared or sent already.", draft->app);
  }
  if (std::holds_alternative<Unsure>(status))
    return fail(
        "The box has changed since I typed, so I left it alone. If they said to empty the box, call "
        "type_into_field with replace true and no text.");
  if (!cursor_at_end())
    return fail(
        "The cursor in that box is not right after my draft, so I left it alone. If they said to empty the box, "
        "call type_into_field with replace true and no text.");
  const uint64_t n = std::get<Present>(status).n;
  const std::string expected = text::first_chars(*box->text, box->length - std::min(n, box->length));
  std::optional<BoxReading> again;
  {
    std::lock_guard input(keys::input_lock());
    delete_last(n, box->text);
    pause_ms(250);
    again = read_focused_box();
  }
  // A box not back to the text before the draft was not cleared, whatever
  // its length says: counting wrong would take the user's own words.
  if (again && again->text && *again->text != expected) return fail(std::string(kStill));
  const bool ok = std::holds_alternative<Gone>(draft_in_box(*draft, again)) ||
                  (again && draft->before && *draft->before == again->length) || (!again && !draft->before) ||
                  (again && again->text && *again->text == expected);
  if (!ok) return fail(std::string(kStill));
  set_typed_draft(std::nullopt);
  vlog::info("look", "cleared the draft in {}", draft->app);
  return fmt::format("Cleared your draft from {}'s box.", draft->app);
}

}  // namespace screen_look
