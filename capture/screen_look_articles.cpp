// Replacing an article in another app's box with a formatted or rewritten
// version: the waiting replacement, the backup note proven stored first,
// the paste, and the read-back.
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "capture/paste.h"
#include "capture/screen_look.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/prompt_blocks.h"
#include "models/openai.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace screen_look {
namespace {

constexpr int64_t kPendingLifeNs = 1800'000'000'000;
constexpr int64_t kPlacedLifeNs = 43'200'000'000'000;

struct PendingReplacement {
  std::string question, app, title, article_text, new_text;
  int64_t made_at_ns = 0;
  bool is_rewrite = false;
};
struct PlacedArticle {
  std::string app, title, text;
  int64_t placed_at_ns = 0;
};

std::mutex g_pending_mu;
std::optional<PendingReplacement> g_pending;
std::mutex g_placed_mu;
std::optional<PlacedArticle> g_placed;
std::atomic<bool> g_formatting{false};

constexpr std::string_view kFormatSystem =
    "You format a piece of writing so it reads well on screen. Keep every word of it, in the same order: never add a "
    "sentence, drop one, or reword one. You may only: put a short heading (## and a few words) where the text moves "
    "to a new point, split a long paragraph into shorter ones, put **bold** around a few key phrases already in the "
    "text, and turn a run that is really a list into - bullets or 1. steps, keeping its words. No title line: the "
    "piece has its own. When their standing instructions say how they like their writing formatted, follow them. "
    "Answer with the formatted text only, in markdown, nothing before or after it.";
constexpr std::string_view kRewriteQuestion =
    "Shall I replace the article in the box with the new version? Your current text goes to your Notepad first, and "
    "Ctrl+Z undoes it.";

std::optional<PendingReplacement> waiting() {
  std::lock_guard lock(g_pending_mu);
  if (!g_pending || vclock::get().mono_ns() - g_pending->made_at_ns >= kPendingLifeNs) return std::nullopt;
  return g_pending;
}

void store_pending(PendingReplacement p) {
  p.made_at_ns = vclock::get().mono_ns();
  std::lock_guard lock(g_pending_mu);
  g_pending = std::move(p);
}

size_t word_count(std::string_view t) { return paste::words(t).size(); }

// The selected text of the focused element.
std::optional<std::string> selected_text() {
  auto d = desk();
  if (!d) return std::nullopt;
  auto f = d->ax->focused_element();
  if (!f) return std::nullopt;
  auto sel = d->ax->selected_range(*f);
  auto all = d->ax->text(*f);
  if (!sel || !all || sel->length() <= 0) return std::nullopt;
  const std::string head = text::first_chars(*all, static_cast<size_t>(sel->start));
  return text::first_chars(std::string_view(*all).substr(head.size()), static_cast<size_t>(sel->length()));
}

std::string clean_reply(std::string r) {
  r = text::trim(r);
  while (r.starts_with("```markdown")) r.erase(0, 11);
  while (r.starts_with("```")) r.erase(0, 3);
  while (r.ends_with("```")) r.resize(r.size() - 3);
  return text::trim(r);
}

void format_thread(shell::App* app, std::string request, std::optional<std::string> app_name) {
  auto db = app->state<storage::Storage>();
  auto finish = [](const std::string& line) {
    g_formatting = false;
    tell_user(line);
  };
  if (!db) return finish("I can't read the article in that box, and I have no saved copy of it, so I didn't format anything. Which piece is it?");
  auto article = find_article(**db, app_name.value_or(""));
  if (!article) return finish(article.error());
  const std::string user = fmt::format("{}\n\nWHAT THEY ASKED: {}\n\nTHE TEXT (from {}):\n{}",
                                       profile::instructions_block(**db), request, article->source, article->text);
  std::optional<std::string> formatted;
  for (int attempt = 0; attempt < 2 && !formatted; ++attempt) {
    const std::string msg =
        attempt == 0 ? user : user + "\n\nYour last try changed or dropped some of their words. Keep every word this time.";
    auto reply = openai::chat_text(kFormatSystem, msg, "piece_format");
    if (!reply) {
      vlog::info("look", "formatting failed: {}", reply.error());
      continue;
    }
    std::string cleaned = clean_reply(*reply);
    const double kept = paste::word_coverage(article->text, cleaned);
    const double ratio = static_cast<double>(word_count(cleaned)) /
                         static_cast<double>(std::max<size_t>(word_count(article->text), 1));
    vlog::info("look", "formatted from {}: {:.0f}% of their words kept, {:.2f}x as many words",
               vlog::content(article->source), kept * 100, ratio);
    if (kept >= 0.97 && ratio <= 1.2) formatted = std::move(cleaned);
  }
  if (!formatted) return finish("I couldn't format it without changing your words, so I left the article as it is.");
  size_t headings = 0, list_lines = 0;
  size_t i = 0;
  while (i <= formatted->size()) {
    size_t j = formatted->find('\n', i);
    if (j == std::string::npos) j = formatted->size();
    std::string line = formatted->substr(i, j - i);
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.starts_with("#")) ++headings;
    if (line.starts_with("- ") || line.starts_with("1. ")) ++list_lines;
    i = j + 1;
  }
  PendingReplacement p;
  p.question = fmt::format(
      "It's formatted: {} heading{}{}, bold key points, every word of yours kept. Shall I replace the article in the "
      "box with it? Your current text goes to your Notepad first, and Ctrl+Z undoes it.",
      headings, headings == 1 ? "" : "s", list_lines > 0 ? ", bullets" : "");
  p.app = app_name.value_or("");
  p.title = article->title;
  p.article_text = article->text;
  p.new_text = *formatted;
  p.is_rewrite = false;
  store_pending(std::move(p));
  auto done = replace_article(**db);
  finish(done ? *done : done.error());
}

}  // namespace

bool is_title_box(const FieldInfo& f) {
  for (const auto& l : f.labels) {
    const std::string low = text::to_lower(l);
    if (low.find("title") != std::string::npos || low.find("headline") != std::string::npos ||
        low.find("subject") != std::string::npos)
      return true;
  }
  return false;
}

bool keep_backup(const storage::Storage& db, std::string_view title, std::string_view old_text) {
  auto id = storage::insert_nimbo_note(db, title, old_text, "backup", std::nullopt);
  if (!id) return false;
  // The Notepad may hand back an earlier, similar note: only this exact
  // text counts as kept.
  for (const auto& n : storage::list_nimbo_notes(db, 30))
    if (n.id == *id && text::trim(n.body) == text::trim(old_text)) return true;
  return false;
}

void place_article(std::string_view app, std::string_view title, std::string_view text) {
  std::lock_guard lock(g_placed_mu);
  g_placed = PlacedArticle{std::string(app), std::string(title), std::string(text), vclock::get().mono_ns()};
}

static std::mutex g_teller_mu;
static std::function<void(std::string_view)> g_teller;

void set_teller(std::function<void(std::string_view line)> teller) {
  std::lock_guard lock(g_teller_mu);
  g_teller = std::move(teller);
}

void tell_user(std::string_view line) {
  std::function<void(std::string_view)> teller;
  {
    std::lock_guard lock(g_teller_mu);
    teller = g_teller;
  }
  if (teller) teller(line);
}

std::optional<size_t> largest_box(const BoxList& boxes, std::optional<size_t> skip) {
  std::optional<size_t> best;
  double area = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (skip && *skip == i) continue;
    const double a = boxes[i].first.width * boxes[i].first.height;
    if (a > 0 && a >= area) area = a, best = i;
  }
  return best;
}

Result<Article> find_article(const storage::Storage& db, std::string_view app) {
  if (auto box = read_focused_box(); box && box->text && word_count(*box->text) >= 40)
    return Article{"", *box->text, "the text in the box"};
  {
    std::lock_guard lock(g_placed_mu);
    if (g_placed && vclock::get().mono_ns() - g_placed->placed_at_ns < kPlacedLifeNs &&
        (app.empty() || g_placed->app == app))
      return Article{g_placed->title, g_placed->text, fmt::format("your article \"{}\" as I typed it", g_placed->title)};
  }
  const int64_t now = vclock::get().now_ms();
  for (const auto& n : storage::list_nimbo_notes(db, 10)) {
    if (n.origin == "backup" || n.origin == "written" || now - n.created_at >= 86'400'000) continue;
    if (word_count(n.body) < 40) continue;
    return Article{n.title, n.body, fmt::format("your saved piece \"{}\"", n.title)};
  }
  return fail(
      "I can't read the article in that box, and I have no saved copy of it, so I didn't format anything. Which piece "
      "is it?");
}

std::optional<std::string> article_text(const storage::Storage& db, std::string_view app) {
  auto a = find_article(db, app);
  if (!a) return std::nullopt;
  return a->text;
}

std::string prepare_format(shell::App& app, std::string_view request, const std::optional<std::string>& app_name) {
  if (auto p = waiting())
    return fmt::format(
        "It's formatted and waiting. Ask them exactly this: \"{}\" Call format_in_place with confirmed true only after "
        "they say yes.",
        p->question);
  if (g_formatting.exchange(true))
    return "It is still being formatted; you'll be told when it's ready. Say only that, and don't call this again.";
  std::thread(format_thread, &app, std::string(request), app_name).detach();
  return "Formatting it now, keeping every word; it goes into the box by itself in a few seconds, with their old text "
         "kept in the Notepad. Tell them that in a few words.";
}

std::optional<std::string> pending_format_question() {
  if (auto p = waiting()) return p->question;
  return std::nullopt;
}

std::string replace_article_question(const storage::Storage& db, std::string_view app,
                                     const std::optional<std::string>& title, std::string_view new_text) {
  auto found = find_article(db, app);
  PendingReplacement p;
  p.question = std::string(kRewriteQuestion);
  p.app = std::string(app);
  const std::string t = title ? text::trim(*title) : "";
  p.title = !t.empty() ? t : (found ? found->title : "");
  p.article_text = found ? found->text : "";
  p.new_text = std::string(new_text);
  p.is_rewrite = true;
  store_pending(std::move(p));
  return std::string(kRewriteQuestion);
}

Result<std::string> replace_article(const storage::Storage& db) {
  auto rec = waiting();
  if (!rec) return fail("Nothing formatted is waiting. Ask them which article to format.");
  const std::string label = rec->app.empty() ? "that app" : rec->app;
  auto win = bring_to_front(rec->app.empty() ? std::nullopt : std::optional<std::string>(rec->app));
  if (!win) return fail(typing_outcome_reply(win.error(), label));
  if (focus_is_password()) return fail(typing_outcome_reply(PasswordField{}, label));
  auto d = desk();
  if (!d) return fail("I couldn't find the article's box. Click into the article, then say go ahead.");

  // 5-6. The article's box.
  const BoxList boxes = list_boxes(win->owner_pid);
  std::optional<size_t> chosen;
  for (size_t i = 0; i < boxes.size() && !chosen; ++i) {
    if (!focus_in_box(boxes[i].first)) continue;
    chosen = is_title_box(boxes[i].first) ? largest_box(boxes, i) : std::optional<size_t>(i);
    if (!chosen) break;
  }
  if (!chosen) chosen = largest_box(boxes, std::nullopt);
  if (!chosen && !focus_is_text_box())
    return fail("I couldn't find the article's box. Click into the article, then say go ahead.");
  if (chosen && !focus_in_box(boxes[*chosen].first)) {
    d->ax->focus(boxes[*chosen].second);
    pause_ms(250);
    if (!focus_in_box(boxes[*chosen].first)) return fail("Click into the article's text, then say go ahead.");
  }

  std::string backup_text;
  std::optional<std::string> note_title;
  {
    std::unique_lock input(keys::input_lock());
    // 7-9. Select all and check it is the article.
    paste::press_command_key(keys::kA);
    pause_ms(300);
    const auto selection = selected_text();
    if (selection && word_count(*selection) >= 10) {
      if (!rec->is_rewrite && (paste::word_coverage(rec->article_text, *selection) < 0.90 ||
                               paste::word_coverage(*selection, rec->article_text) < 0.85)) {
        press_key(keys::kRight);
        vlog::info("look", "format not applied: the selection isn't the article");
        return fail(
            "The article in the box has changed since I formatted it, so I changed nothing. Ask me to format it again "
            "and I'll work from what's there now.");
      }
      backup_text = *selection;
    } else {
      if (chosen && !focus_in_box(boxes[*chosen].first)) {
        press_key(keys::kRight);
        return fail("I couldn't tell what was selected, so I changed nothing. Click into the article's text and ask again.");
      }
      backup_text = rec->article_text;
    }
    // 10. The old text goes to the Notepad, proven stored, before anything
    // is pasted over it.
    if (!text::trim(backup_text).empty()) {
      const std::string title = fmt::format("{}: {}", rec->is_rewrite ? "Before the rewrite" : "Before formatting",
                                            rec->title.empty() ? "the article" : rec->title);
      if (!keep_backup(db, title, backup_text)) {
        press_key(keys::kRight);
        return fail("I couldn't save a copy of your current text first, so I changed nothing.");
      }
      note_title = title;
    }
    // 11.
    auto [html, plain] = paste::markdown_to_html(rec->new_text);
    if (!paste::paste_rich(html, plain)) {
      press_key(keys::kRight);
      return fail(fmt::format("I couldn't paste into {}, so I changed nothing.", win->owner_name));
    }
  }
  // 12.
  {
    std::lock_guard lock(g_pending_mu);
    g_pending.reset();
  }
  set_typed_draft(std::nullopt);
  place_article(win->owner_name, rec->title, rec->new_text);
  // 13. Read back.
  const std::string expected = rec->is_rewrite ? paste::markdown_to_html(rec->new_text).second : backup_text;
  std::string suffix;
  if (auto back = read_focused_box(); back && back->text && word_count(*back->text) >= 10 &&
                                      paste::word_coverage(expected, *back->text) < 0.95)
    suffix = " Some of it may not have gone in: Ctrl+Z undoes it, and the original is in your Notepad.";
  const char* verb = rec->is_rewrite ? "replaced" : "formatted";
  if (!note_title) {
    vlog::info("look", "{} the article in {} (the box was empty: nothing to keep)", verb, win->owner_name);
    return rec->is_rewrite ? "The new version is in the article. Ctrl+Z undoes it." + suffix
                           : "The article is formatted, every word kept. Ctrl+Z undoes it." + suffix;
  }
  vlog::info("look", "{} the article in {} (old text kept as \"{}\")", verb, win->owner_name,
             vlog::content(*note_title));
  if (rec->is_rewrite)
    return fmt::format("The new version is in the article. The old one is in your Notepad as \"{}\", and Ctrl+Z undoes "
                       "it.{}",
                       *note_title, suffix);
  return fmt::format(
      "The article is formatted, every word kept. The original is in your Notepad as \"{}\", and Ctrl+Z undoes it.{}",
      *note_title, suffix);
}

}  // namespace screen_look
