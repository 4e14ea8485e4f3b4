// Where a piece of writing goes in another app's form: the box the user
// named, the body beside a title box, a saved Notepad piece with its title,
// waiting for a click, and emptying a box with its text kept first.
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/paste.h"
#include "capture/screen_look.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/notes/notes.h"

namespace screen_look {
namespace {

bool formatted_piece(std::string_view t, const std::vector<std::string>& mentions) {
  if (!mentions.empty()) return false;
  if (text::char_count(t) >= 281 || t.find("**") != std::string_view::npos) return true;
  size_t i = 0;
  while (i <= t.size()) {
    size_t j = t.find('\n', i);
    if (j == std::string_view::npos) j = t.size();
    std::string line(t.substr(i, j - i));
    line.erase(0, line.find_first_not_of(" \t"));
    for (const char* p : {"# ", "## ", "### ", "- ", "* "})
      if (line.starts_with(p)) return true;
    i = j + 1;
  }
  return false;
}

template <class T>
std::expected<Typed, TypeOutcome> refuse(T outcome) {
  return std::unexpected(TypeOutcome{std::move(outcome)});
}

// Focuses one box the user named; a box that will not take the focus is
// typed into once the user clicks there.
std::optional<TypeOutcome> focus_named(const BoxList& boxes, size_t index, const Win& win, const std::string& text,
                                       const std::vector<std::string>& mentions, bool allow_filled, bool rich,
                                       bool click_wait) {
  auto r = focus_box(boxes, index, allow_filled);
  if (r && click_wait && std::holds_alternative<CannotFocus>(*r)) {
    type_when_clicked(win, boxes[index].first, text, mentions, allow_filled, rich);
    return WaitingForClick{display_name(boxes[index].first)};
  }
  return r;
}

std::string clean_title_line(std::string_view s) {
  std::string t = text::trim(s);
  t.erase(0, t.find_first_not_of('#'));
  t = text::trim(t);
  while (!t.empty() && (t.front() == '"' || t.front() == '*')) t.erase(0, 1);
  while (!t.empty() && (t.back() == '"' || t.back() == '*')) t.pop_back();
  return text::to_lower(text::trim(t));
}

std::vector<std::string> lower_words(std::string_view s) { return text::alnum_words(text::to_lower(s)); }

bool run_inside(const std::vector<std::string>& needle, const std::vector<std::string>& hay) {
  if (needle.empty() || needle.size() > hay.size()) return false;
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

void type_when_clicked(const Win& win, const FieldInfo& box, std::string text, std::vector<std::string> mentions,
                       bool allow_filled, bool rich) {
  const std::string name = display_name(box);
  vlog::info("look", "waiting up to {} s for a click into the {} box", 25, name);
  std::thread([win, box, name, text = std::move(text), mentions = std::move(mentions), allow_filled, rich] {
    if (!wait_for_click(box)) {
      vlog::info("look", "no click into the {} box: nothing typed", name);
      tell_user(fmt::format("You didn't click into the {} box, so I didn't type it. Say when you're ready.", name));
      return;
    }
    auto r = type_into_focused(win.owner_name, text, mentions, false, allow_filled, rich);
    tell_user(r ? fmt::format("It's in the {} box. Nothing is posted.", name)
                : typing_outcome_reply(r.error(), win.owner_name));
  }).detach();
}

std::expected<Typed, TypeOutcome> pick_boxes(const std::optional<std::string>& app, std::string_view text_in,
                                             const std::vector<std::string>& mentions, const TypingTarget& target) {
  const std::string t = text::trim(text_in);
  if (t.empty()) return refuse(NothingToType{});
  auto win = bring_to_front(app);
  if (!win) return std::unexpected(win.error());
  const bool rich = formatted_piece(t, mentions);
  if (target.box) {
    const BoxList boxes = list_boxes(win->owner_pid);
    const BoxMatch m = match_box(boxes, *target.box);
    if (std::holds_alternative<NotFound>(m)) return refuse(NoSuchBox{*target.box});
    if (const auto* s = std::get_if<Several>(&m)) return refuse(SeveralBoxes{*target.box, s->names});
    if (auto r = focus_named(boxes, std::get<Found>(m).index, *win, t, mentions, target.allow_filled, rich, true))
      return std::unexpected(*r);
  } else if (t.find('\n') != std::string::npos || text::char_count(t) >= 201) {
    const BoxList boxes = list_boxes(win->owner_pid);
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (!focus_in_box(boxes[i].first)) continue;
      if (is_title_box(boxes[i].first))
        if (auto other = largest_box(boxes, i)) {
          vlog::info("look", "the cursor is in the {} box; the body goes in the largest other box",
                     display_name(boxes[i].first));
          if (auto r = focus_named(boxes, *other, *win, t, mentions, target.allow_filled, rich, true))
            return std::unexpected(*r);
        }
      break;
    }
  }
  return type_into_focused(win->owner_name, t, mentions, false, target.allow_filled, rich);
}

std::expected<TitleAndBody, TypeOutcome> put_title_and_body(const std::optional<std::string>& app,
                                                            const std::optional<std::string>& title_in,
                                                            std::string_view body_in, const TypingTarget& target) {
  std::string body = text::trim(body_in);
  if (body.empty()) return std::unexpected(TypeOutcome{NothingToType{}});
  auto win = bring_to_front(app);
  if (!win) return std::unexpected(win.error());
  const std::string title = title_in ? text::trim(*title_in) : "";
  BoxList boxes;
  if (!title.empty() || target.box) boxes = list_boxes(win->owner_pid);
  std::optional<size_t> title_box, body_box;
  if (!title.empty())
    if (auto m = match_box(boxes, "title"); std::holds_alternative<Found>(m)) title_box = std::get<Found>(m).index;
  if (title_box && !target.box) {
    if (focus_in_box(boxes[*title_box].first) || !focus_is_text_box()) {
      body_box = largest_box(boxes, title_box);
      if (!body_box) return std::unexpected(TypeOutcome{NoTextBox{}});
      if (auto r = focus_box(boxes, *body_box, target.allow_filled)) return std::unexpected(*r);
    }
  } else if (target.box) {
    const BoxMatch m = match_box(boxes, *target.box);
    if (std::holds_alternative<NotFound>(m)) return std::unexpected(TypeOutcome{NoSuchBox{*target.box}});
    if (const auto* s = std::get_if<Several>(&m)) return std::unexpected(TypeOutcome{SeveralBoxes{*target.box, s->names}});
    body_box = std::get<Found>(m).index;
    if (auto r = focus_box(boxes, *body_box, target.allow_filled)) return std::unexpected(*r);
  }
  if (title_box) {
    const size_t nl = body.find('\n');
    if (clean_title_line(body.substr(0, nl)) == clean_title_line(title))
      body = nl == std::string::npos ? "" : text::trim(body.substr(nl + 1));
  }
  auto typed = type_into_focused(win->owner_name, body, {}, true, target.allow_filled, true);
  if (!typed) return std::unexpected(typed.error());
  typed->box = body_box ? display_name(boxes[*body_box].first) : focused_box_name();
  place_article(win->owner_name, title, body);
  TitleAndBody out{*typed, std::nullopt, std::nullopt};
  if (!title_box) return out;
  const FieldInfo& tb = boxes[*title_box].first;
  const std::string name = display_name(tb);
  auto type_title = [&] {
    auto r = type_into_focused(win->owner_name, title, {}, true, false, false);
    if (r) out.title_box = name;
    else out.title_message = "The title isn't in: " + typing_outcome_reply(r.error(), win->owner_name);
  };
  if (tb.state == BoxTextState::HasText) {
    out.title_message = fmt::format("The {} box already had text, so I left the title out.", name);
    return out;
  }
  auto focused = focus_box(boxes, *title_box, false);
  if (!focused) {
    type_title();
  } else if (std::holds_alternative<CannotFocus>(*focused)) {
    tell_user(fmt::format("Click into the {} box and I'll type the title.", name));
    if (wait_for_click(tb) && box_state(boxes[*title_box].second) != BoxTextState::HasText) type_title();
    else
      out.title_message =
          fmt::format("You didn't click into the {} box, so the title isn't in. Say \"add the title\" when you're ready.", name);
  } else {
    out.title_message = "The title isn't in: " + typing_outcome_reply(*focused, win->owner_name);
  }
  return out;
}

std::string type_saved_note(const storage::Storage& db, std::string_view which, std::string_view conversation,
                            const std::optional<std::string>& app, const TypingTarget& target) {
  const auto notes = storage::list_nimbo_notes(db, 60);
  const std::string trimmed = text::trim(which);
  std::string_view unquoted = trimmed;
  for (std::string_view q : {"\"", "\u201C", "\u201D"}) {
    while (unquoted.starts_with(q)) unquoted.remove_prefix(q.size());
    while (unquoted.ends_with(q)) unquoted.remove_suffix(q.size());
  }
  const std::string request = text::trim(unquoted);
  std::vector<const storage::NoteRecord*> candidates;
  const storage::NoteRecord* note = nullptr;
  if (request.empty() || text::ascii_iequal(request, "last")) {
    std::vector<const storage::NoteRecord*> mine;
    for (const auto& n : notes)
      if (n.origin != "written") mine.push_back(&n);
    if (!mine.empty())
      for (auto* n : mine)
        if (mine.front()->created_at - n->created_at <= 1'800'000) candidates.push_back(n);
  } else {
    const auto want = lower_words(request);
    for (const auto& n : notes)
      if (!want.empty() && lower_words(n.title) == want) {
        note = &n;
        break;
      }
    if (!note)
      for (const auto& n : notes) {
        const auto words = lower_words(n.title);
        if (run_inside(want, words) || run_inside(words, want)) candidates.push_back(&n);
      }
  }
  if (!note && candidates.size() == 1) note = candidates.front();
  if (!note && candidates.size() > 1) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < candidates.size() && i < 6; ++i) titles.push_back(candidates[i]->title);
    return fmt::format("More than one saved note could be meant: {}. Nothing was typed. Ask them which one.",
                       fmt::join(titles, ", "));
  }
  if (!note) {
    if (notes.empty())
      return "There is no saved piece in the Notepad to type. Nothing was typed. Say so plainly; never write a new one "
             "in its place.";
    std::vector<std::string> titles;
    for (size_t i = 0; i < notes.size() && i < 5; ++i) titles.push_back(notes[i].title);
    return fmt::format(
        "No saved note matches \"{}\". Nothing was typed. The newest are: {}. Ask them which one they mean; never write "
        "a new one in its place.",
        which, fmt::join(titles, ", "));
  }
  if (auto ok = check_typing(conversation, note->body, app.value_or("the app in front")); !ok)
    return "Not typed: " + ok.error();
  const std::string title = text::trim(note->title);
  const bool form_title = !title.empty() && title != "Note" && title != "Draft";
  const size_t count = text::split_white(note->body).size();
  auto r = put_title_and_body(app, form_title ? std::optional(title) : std::nullopt, note->body, target);
  if (!r)
    return fmt::format("Not typed: {} The saved note \"{}\" is still in the Notepad.", typing_outcome_text(r.error()),
                       title);
  const std::string box = r->body.box.value_or("text");
  vlog::info("look", "typed the saved note {} ({} words) into {}", vlog::content(title), count, box);
  std::string title_note;
  if (r->title_box) title_note = fmt::format(" The title went into the \"{}\" box.", *r->title_box);
  else if (r->title_message) title_note = " " + *r->title_message;
  return fmt::format(
      "Typed the saved note \"{}\" ({} words) into {}, word for word from the Notepad. Nothing is posted.{} Tell them "
      "which saved note you typed, by its title.",
      title, count, box, title_note);
}

Result<std::string> empty_box(const storage::Storage& db, const std::optional<std::string>& app) {
  return TRY(empty_box_kept(db, app)).report;
}

Result<Emptied> empty_box_kept(const storage::Storage& db, const std::optional<std::string>& app) {
  const std::string label = app.value_or("that app");
  auto win = bring_to_front(app);
  if (!win) return fail(typing_outcome_reply(win.error(), label));
  std::optional<std::string> note_title, copy;
  if (auto box = read_focused_box(); box && box->text && !text::trim(*box->text).empty()) {
    copy = box->text;
    const auto draft = typed_draft_for(win->owner_name);
    if (!(draft && box_shows(*box->text, draft->text))) {
      const std::string title = fmt::format("Text in {} before Nimbo replaced it", win->owner_name);
      if (!keep_backup(db, title, *box->text)) return fail("I couldn't keep a copy of the box's text first, so I removed nothing.");
      note_title = title;
    }
  }
  auto again = bring_to_front(app);
  if (!again) return fail(typing_outcome_reply(again.error(), label));
  if (focus_is_password()) return fail(typing_outcome_reply(PasswordField{}, label));
  if (!focus_is_text_box())
    return fail(fmt::format("The cursor is not in a text box in {}. Ask them to click into the box, then do it.",
                            win->owner_name));
  std::optional<BoxReading> after;
  {
    std::lock_guard input(keys::input_lock());
    paste::press_command_key(keys::kA);
    pause_ms(250);
    vlog::info("look", "selected the box's text in {} to replace it", win->owner_name);
    press_backspace(1);
    pause_ms(300);
    after = read_focused_box();
  }
  set_typed_draft(std::nullopt);
  if (after && after->length > 0) return fail("I selected the box's text but it is still there.");
  vlog::info("look", "emptied the box{}", note_title ? ", a copy kept in the Notepad" : "");
  if (note_title)
    return Emptied{fmt::format("Emptied the box. What was in it is in their Notepad as \"{}\", and Ctrl+Z undoes it.",
                               *note_title),
                   std::move(copy)};
  return Emptied{"Emptied the box.", std::move(copy)};
}

bool restore_box(const std::optional<std::string>& app, std::string_view copy) {
  if (text::trim(copy).empty()) return false;
  auto win = bring_to_front(app);
  if (!win || !focus_is_text_box() || focus_is_password()) return false;
  if (auto box = read_focused_box(); !box || box->length > 0) return false;
  auto typed = type_into_focused(win->owner_name, copy, {}, true, false, false);
  if (!typed) return false;
  auto after = read_focused_box();
  return after && after->text && box_shows(*after->text, copy);
}

std::optional<std::string> box_text(const std::optional<std::string>& app) {
  if (app) {
    auto front = window_of_app();
    if (!front || !owner_matches(*app, front->owner_name)) return std::nullopt;
  }
  auto box = read_focused_box();
  if (!box || !box->text || text::trim(*box->text).empty()) return std::nullopt;
  return box->text;
}

bool copies_reading(std::string_view reading, std::string_view text) {
  const std::string typed = normalize_box_text(text);
  return !typed.empty() && normalize_box_text(reading).find(typed) != std::string::npos;
}

}  // namespace screen_look
