// The progress pass: window titles turned into time on each loop's
// document, plain evidence that the work is finished, and the hand-offs the
// loop engine judges (AI-assistant sessions, X activity, recent pages).
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "core/regex.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace tasks_detail {

std::string screen_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string out;
  bool in_page = false;
  for (auto line : lines) {
    bool url = line.starts_with("URL: ");
    if (!in_page) {
      if (url) continue;
      in_page = true;
      out.append(line);
      continue;
    }
    if (url) break;
    out.push_back('\n');
    out.append(line);
  }
  return out;
}

std::string last_chars(std::string_view s, size_t n) {
  size_t total = text::char_count(s);
  if (total <= n) return std::string(s);
  size_t skip = total - n;
  size_t i = 0;
  for (size_t k = 0; k < skip; ++k) text::decode_next(s, i);
  return std::string(s.substr(i));
}

}  // namespace tasks_detail

namespace {

constexpr int64_t kGapMs = 600'000;

struct PlainLoop {
  std::string id;
  std::string description;
  int64_t created_at = 0;
  std::set<std::string> words;
};

std::optional<std::string> desktop_tool(std::string_view app_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kApps = {{
      {"Code", "VS Code"},
      {"Visual Studio Code", "VS Code"},
      {"Cursor", "Cursor"},
      {"Xcode", "Xcode"},
      {"Zed", "Zed"},
      {"Keynote", "Keynote"},
      {"Pages", "Pages"},
      {"Numbers", "Numbers"},
      {"Microsoft Word", "Word"},
      {"Microsoft PowerPoint", "PowerPoint"},
      {"Microsoft Excel", "Excel"},
      {"Figma", "Figma"},
  }};
  std::string app = text::trim(app_name);
  for (const auto& [name, tool] : kApps)
    if (equal_ascii_nocase(app, name)) return std::string(tool);
  return std::nullopt;
}

// The base title without an "Edited" mark, and whether it had one.
std::pair<std::string, bool> strip_edited(std::string_view title) {
  std::string t = text::trim(title);
  for (std::string_view mark : {" \u2014 Edited", " - Edited", " \u2013 Edited", " \u2022 Edited"})
    if (t.ends_with(mark)) return {text::trim(std::string_view(t).substr(0, t.size() - mark.size())), true};
  return {t, false};
}

std::optional<TitledDocument> document_of(std::string_view base, std::string_view app_name) {
  if (auto doc = document_from_title(base)) return doc;
  auto tool = desktop_tool(app_name);
  if (!tool) return std::nullopt;
  std::string lower = text::to_lower(base);
  if (base.empty() || lower.starts_with("untitled") || equal_ascii_nocase(base, *tool) || lower.ends_with(".app"))
    return std::nullopt;
  return TitledDocument{std::string(base), *tool};
}

bool has_finishing_word(std::string_view name) {
  static const rx::Regex kWord = rx::Regex::must("[\\p{L}\\p{N}.]+");
  static const std::set<std::string, std::less<>> kFinishing = {"v1",       "v1.0",      "done",    "final",
                                                                 "complete", "completed", "finished"};
  std::string lower = text::to_lower(name);
  for (const auto& m : kWord.find_all(lower))
    if (kFinishing.count(std::string_view(lower).substr(m.begin, m.end - m.begin))) return true;
  return false;
}

bool distinctive(std::string_view name) {
  if (content_words(name).size() >= 2) return true;
  size_t alnum = 0;
  size_t i = 0;
  while (i < name.size()) {
    int32_t c = text::decode_next(name, i);
    if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c))) ++alnum;
  }
  return alnum >= 8;
}

std::string place_of(std::string_view app, std::string_view title, size_t limit) {
  if (title.empty()) return std::string(app);
  return fmt::format("{} \u2014 {}", app, truncate_chars(title, limit));
}

struct Finish {
  std::string kind;
  std::string evidence;
};

using NoteSeen = std::function<void(int64_t)>;

// Sessions in AI-assistant apps and sites, one per product, of at least two
// captures; the text is the screen lines of the last capture, cut round
// the middle when long.
void gather_assistant_sessions(const Storage& s, int64_t since, const std::vector<TaskBrief>& loops,
                               std::vector<ProgressEffect>& effects, const NoteSeen& note_seen) {
  struct Row {
    int64_t ts;
    std::string app;
    std::optional<std::string> url;
    std::string content;
  };
  std::vector<Row> rows;
  {
    auto guard = db_lock::lock(s.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT ts_utc, app_name, page_url, content FROM events WHERE ts_utc > ?1 "
                           "AND content IS NOT NULL AND (app_name IN (?2, ?3, ?4) OR page_url LIKE ?5 "
                           "OR page_url LIKE ?6 OR page_url LIKE ?7 OR page_url LIKE ?8 OR page_url LIKE ?9 "
                           "OR page_url LIKE ?10 OR page_url LIKE ?11 OR page_url LIKE ?12) ORDER BY ts_utc ASC");
    if (!st) return;
    st->bind(1, since);
    int i = 2;
    for (std::string_view app : {"Claude", "ChatGPT", "Perplexity"}) st->bind(i++, app);
    for (std::string_view site : {"claude.ai", "chatgpt.com", "chat.openai.com", "gemini.google.com", "perplexity.ai",
                                  "grok.com", "copilot.microsoft.com", "chat.deepseek.com"})
      st->bind(i++, fmt::format("%{}%", site));
    rows = collect_rows<Row>(*st, [](RowReader& r) -> std::optional<Row> {
      return Row{r.integer(0), r.text(1), r.opt_text(2), r.text(3)};
    });
  }
  std::vector<AssistantSession> sessions;
  std::vector<std::string> last_content;
  for (auto& row : rows) {
    note_seen(row.ts);
    std::optional<std::string_view> url;
    if (row.url) url = *row.url;
    auto label = assistant_app_label(row.app, url);
    if (!label) continue;
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& x) { return x.label == *label; });
    if (it == sessions.end()) {
      sessions.push_back(AssistantSession{*label, row.app, row.ts, row.ts, 1, {}, loops});
      last_content.push_back(std::move(row.content));
      continue;
    }
    it->last_at = row.ts;
    it->captures += 1;
    last_content[it - sessions.begin()] = std::move(row.content);
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i].captures < 2) continue;
    std::string text = screen_lines(last_content[i]);
    if (text::char_count(text) > 3000) text = text::first_chars(text, 500) + "\n[...]\n" + last_chars(text, 2500);
    sessions[i].text = std::move(text);
    effects.push_back(std::move(sessions[i]));
  }
}

bool is_social_host(std::string_view host) {
  for (std::string_view site : {"x.com", "twitter.com"})
    if (host == site ||
        (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.'))
      return true;
  return false;
}

// One visit of everything captured on X since the start, with a block of
// screen lines per capture that shows something new.
void gather_social_visit(const Storage& s, int64_t since, const std::vector<TaskBrief>& loops,
                         std::vector<ProgressEffect>& effects, const NoteSeen& note_seen) {
  struct Row {
    int64_t ts;
    std::string app;
    std::string title;
    std::optional<std::string> url;
    std::string content;
  };
  std::vector<Row> rows;
  {
    auto guard = db_lock::lock(s.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT ts_utc, app_name, COALESCE(window_title, ''), page_url, content FROM events "
                           "WHERE ts_utc > ?1 AND content IS NOT NULL AND (page_url LIKE ?2 OR page_url LIKE ?3 "
                           "OR window_title LIKE ?4 OR window_title = ?5) ORDER BY ts_utc ASC");
    if (!st) return;
    st->bind(1, since);
    st->bind(2, std::string_view("%x.com%"));
    st->bind(3, std::string_view("%twitter.com%"));
    st->bind(4, std::string_view("% / X"));
    st->bind(5, std::string_view("X"));
    rows = collect_rows<Row>(*st, [](RowReader& r) -> std::optional<Row> {
      return Row{r.integer(0), r.text(1), r.text(2), r.opt_text(3), r.text(4)};
    });
  }
  std::optional<SocialVisit> visit;
  std::vector<std::string> shown;
  std::string text;
  for (const auto& row : rows) {
    note_seen(row.ts);
    bool belongs = false;
    if (row.url)
      if (auto host = url_host(*row.url)) belongs = is_social_host(*host);
    if (!belongs) {
      std::string title = text::trim(row.title);
      belongs = title.ends_with(" / X") || title == "X";
    }
    if (!belongs) continue;
    if (!visit) visit = SocialVisit{row.app, "X", row.ts, row.ts, {}, loops};
    visit->last_at = row.ts;
    std::string lines = screen_lines(row.content);
    if (lines.empty() || std::find(shown.begin(), shown.end(), lines) != shown.end()) continue;
    text += fmt::format("--- screen at {}{}\n{}\n", time_label(row.ts), row.url ? ", " + *row.url : std::string(),
                        lines);
    shown.push_back(std::move(lines));
  }
  if (!visit) return;
  if (text::char_count(text) > 8000) text = "[...]\n" + last_chars(text, 8000);
  if (text::trim(text).empty()) return;
  visit->text = std::move(text);
  effects.push_back(std::move(*visit));
}

}  // namespace

std::vector<ProgressEffect> track_progress(const Storage& store, int64_t now) {
  int64_t title_start = std::max(store.get_int_setting("progress_scanned_to", 0), now - 604'800'000);
  int64_t recent_start = std::max(title_start, now - 86'400'000);
  int64_t newest = title_start;
  NoteSeen note_seen = [&](int64_t ts) { newest = std::max(newest, ts); };

  // 1. The open plain loops.
  std::vector<PlainLoop> loops;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(), "SELECT id, description, source_snippet, created_at FROM tasks "
                                             "WHERE status IN ('open', 'snoozed') AND kind = 'task'")) {
      loops = collect_rows<PlainLoop>(*st, [](RowReader& r) -> std::optional<PlainLoop> {
        PlainLoop l;
        l.id = r.text(0);
        l.description = r.text(1);
        std::string snippet = r.text(2);
        l.created_at = r.integer(3);
        l.words = loop_words(l.description, snippet);
        return l;
      });
    }
  }
  if (loops.empty()) {
    store.set_int_setting("progress_scanned_to", now);
    return {};
  }
  auto plain = [&](std::string_view id) -> const PlainLoop* {
    for (const auto& l : loops)
      if (l.id == id) return &l;
    return nullptr;
  };
  std::vector<TaskBrief> briefs;
  for (const auto& l : loops) briefs.push_back({l.id, l.description});

  // 2. The progress map.
  std::map<std::string, TaskProgress> records;
  for (auto& p : list_task_progress(store, ProgressFilter::OpenOrSnoozed)) records.emplace(p.task_id, std::move(p));

  // 3. Window titles.
  struct Rename {
    std::string task_id;
    std::string title;
    int64_t at = 0;
  };
  std::vector<Rename> renames;
  std::map<std::string, bool> edited_mark;
  struct TitleRow {
    int64_t ts;
    std::string app;
    std::string title;
    std::optional<std::string> url;
  };
  std::vector<TitleRow> rows;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(), "SELECT ts_utc, app_name, window_title, page_url FROM events "
                                             "WHERE ts_utc > ?1 AND window_title IS NOT NULL AND window_title != '' "
                                             "ORDER BY ts_utc ASC")) {
      st->bind(1, title_start);
      rows = collect_rows<TitleRow>(*st, [](RowReader& r) -> std::optional<TitleRow> {
        TitleRow row{r.integer(0), r.text(1), r.text(2), r.opt_text(3)};
        return row;
      });
    }
  }
  for (const auto& ev : rows) {
    note_seen(ev.ts);
    auto [base, edited] = strip_edited(ev.title);
    auto doc = document_of(base, ev.app);
    if (!doc) continue;

    std::optional<std::string> loop_id;
    for (const auto& [id, rec] : records)
      if (equal_ascii_nocase(rec.artifact, doc->name)) {
        loop_id = id;
        break;
      }
    if (!loop_id && ev.url) {
      if (auto key = document_key_from_url(*ev.url)) {
        for (const auto& [id, rec] : records)
          if (rec.page_url && document_key_from_url(*rec.page_url) == key) {
            loop_id = id;
            break;
          }
      }
    }
    if (!loop_id) {
      auto words = content_words(doc->name);
      if (words.empty()) continue;
      double best = 0;
      for (const auto& l : loops) {
        if (l.created_at > ev.ts || l.words.empty()) continue;
        double score = word_overlap(words, l.words);
        if (score >= kMatchShare && score >= best) {
          best = score;
          loop_id = l.id;
        }
      }
      if (!loop_id) continue;
    }
    if (!plain(*loop_id)) continue;

    bool was_edited = false;
    if (auto it = edited_mark.find(*loop_id); it != edited_mark.end()) was_edited = it->second;
    edited_mark[*loop_id] = edited;
    bool saved = was_edited && !edited;

    auto it = records.find(*loop_id);
    if (it == records.end()) {
      TaskProgress p;
      p.task_id = *loop_id;
      p.artifact = doc->name;
      p.tool = doc->tool;
      p.app_name = ev.app;
      p.page_url = ev.url;
      p.first_seen = p.last_seen = ev.ts;
      p.active_ms = 0;
      p.sittings = 1;
      p.state = "in_progress";
      it = records.emplace(*loop_id, std::move(p)).first;
    }
    TaskProgress& rec = it->second;
    if (ev.ts > rec.last_seen) {
      int64_t gap = ev.ts - rec.last_seen;
      if (gap <= kGapMs) rec.active_ms += gap;
      else rec.sittings += 1;
      rec.last_seen = ev.ts;
    }
    if (!rec.page_url && ev.url) rec.page_url = ev.url;
    if (saved) rec.saved_at = ev.ts;
    if (!equal_ascii_nocase(doc->name, rec.artifact) && rec.state == "in_progress" && has_finishing_word(doc->name))
      renames.push_back({*loop_id, doc->name, ev.ts});
  }

  // 4. Write the map back; other writers' state, artifact and signal stay.
  {
    auto guard = db_lock::lock(store.db());
    for (const auto& [id, p] : records) {
      run_quiet(guard.conn(),
                "INSERT INTO task_progress (task_id, artifact, tool, app_name, page_url, first_seen, last_seen, "
                "active_ms, sittings, saved_at, state, signal_kind, signal_evidence, signal_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
                "ON CONFLICT(task_id) DO UPDATE SET page_url = COALESCE(excluded.page_url, page_url), "
                "last_seen = excluded.last_seen, active_ms = excluded.active_ms, sittings = excluded.sittings, "
                "saved_at = COALESCE(excluded.saved_at, saved_at), updated_at = excluded.updated_at",
                [&, &p = p](sql::Stmt& st) {
                  st.bind(1, p.task_id);
                  st.bind(2, p.artifact);
                  st.bind(3, p.tool);
                  st.bind(4, p.app_name);
                  bind_opt(st, 5, p.page_url);
                  st.bind(6, p.first_seen);
                  st.bind(7, p.last_seen);
                  st.bind(8, p.active_ms);
                  st.bind(9, p.sittings);
                  bind_opt(st, 10, p.saved_at);
                  st.bind(11, p.state);
                  bind_opt(st, 12, p.signal_kind);
                  bind_opt(st, 13, p.signal_evidence);
                  bind_opt(st, 14, p.signal_at);
                  st.bind(15, now);
                });
    }
  }

  // 5. Finishing evidence.
  std::vector<ProgressEffect> effects;
  for (const auto& [id, rec] : records) {
    const PlainLoop* loop = plain(id);
    if (rec.state == "done" || !loop) continue;
    const std::string& name = rec.artifact;
    bool is_distinctive = distinctive(name);
    std::optional<std::string> key;
    if (rec.page_url) key = document_key_from_url(*rec.page_url);
    std::optional<Finish> finish;
    std::optional<std::pair<std::string, std::string>> mention;

    if (is_distinctive) {
      auto guard = db_lock::lock(store.db());
      if (auto st = sql::prepare(guard.conn(),
                                 "SELECT ts_utc, app_name, COALESCE(window_title, ''), content FROM events "
                                 "WHERE ts_utc > ?1 AND ts_utc >= ?2 AND (window_title LIKE ?3 ESCAPE '\\' "
                                 "OR content LIKE ?3 ESCAPE '\\') ORDER BY ts_utc ASC")) {
        st->bind(1, recent_start);
        st->bind(2, loop->created_at);
        st->bind(3, fmt::format("%{}.%", like_escape(name)));
        while (!finish && st->step() == SQLITE_ROW) {
          RowReader r{*st};
          int64_t ts = r.integer(0);
          std::string app = r.text(1);
          std::string title = r.text(2);
          std::string content = r.text(3);
          if (!r.ok) continue;
          note_seen(ts);
          auto file = exported_file_name(name, title);
          if (!file) file = exported_file_name(name, content);
          if (file)
            finish = Finish{"exported", fmt::format("\u201c{}\u201d seen in {}", *file, place_of(app, title, 60))};
        }
      }
    }
    if (!finish) {
      auto guard = db_lock::lock(store.db());
      std::string text_q = fmt::format(
          "SELECT m.text, m.ts_utc, c.app_name, COALESCE(c.title, '') FROM messages m "
          "JOIN conversations c ON c.id = m.conversation_id WHERE m.direction = 'outgoing' AND m.ts_utc > ?1 "
          "AND m.ts_utc >= ?2 AND (m.text LIKE ?3 ESCAPE '\\'{}) ORDER BY m.ts_utc ASC",
          key ? " OR m.text LIKE ?4 ESCAPE '\\'" : "");
      if (auto st = sql::prepare(guard.conn(), text_q)) {
        st->bind(1, recent_start);
        st->bind(2, loop->created_at);
        st->bind(3, fmt::format("%{}%", like_escape(name)));
        if (key) st->bind(4, fmt::format("%{}%", like_escape(*key)));
        std::string name_lower = text::to_lower(name);
        while (!finish && st->step() == SQLITE_ROW) {
          RowReader r{*st};
          std::string msg = r.text(0);
          int64_t ts = r.integer(1);
          std::string app = r.text(2);
          std::string title = r.text(3);
          if (!r.ok) continue;
          note_seen(ts);
          std::string place = place_of(app, title, 40);
          std::optional<std::string> file;
          if (is_distinctive) file = exported_file_name(name, msg);
          if (file) {
            finish = Finish{"sent", fmt::format("sent \u201c{}\u201d in {}: \u201c{}\u201d", *file, place,
                                                truncate_chars(msg, 90))};
          } else if (key && msg.find(*key) != std::string::npos) {
            finish = Finish{"shared", fmt::format("shared the {} link in {}: \u201c{}\u201d", rec.tool, place,
                                                  truncate_chars(msg, 90))};
          } else if (!mention && rec.state == "in_progress" &&
                     text::to_lower(msg).find(name_lower) != std::string::npos) {
            mention = std::make_pair(msg, place);
          }
        }
      }
    }
    if (finish) {
      if (mark_task_auto_completed(store, id, finish->evidence, fmt::format("Finished: {}, seen on screen", finish->kind))) {
        {
          auto guard = db_lock::lock(store.db());
          run_quiet(guard.conn(),
                    "UPDATE task_progress SET state = 'done', signal_kind = ?2, signal_evidence = ?3, "
                    "signal_at = ?4, updated_at = ?4 WHERE task_id = ?1",
                    [&, &id = id](sql::Stmt& st) {
                      st.bind(1, id);
                      st.bind(2, finish->kind);
                      st.bind(3, finish->evidence);
                      st.bind(4, now);
                    });
        }
        vlog::info("progress", "closed {} -- {}", vlog::content(loop->description), vlog::content(finish->evidence));
        effects.push_back(ProgressClosed{id, loop->description, finish->evidence});
      }
      continue;
    }
    auto rename = std::find_if(renames.begin(), renames.end(), [&id = id](const Rename& r) { return r.task_id == id; });
    if (rename != renames.end()) {
      std::string evidence = fmt::format("renamed to \u201c{}\u201d in {}", rename->title, rec.tool);
      if (close_finished(store, id, evidence, "The document's title now says it is finished.", "renamed", rename->at)) {
        vlog::info("progress", "closed {} -- {}", vlog::content(loop->description), vlog::content(evidence));
        effects.push_back(ProgressClosed{id, loop->description, evidence});
      }
      continue;
    }
    if (mention) effects.push_back(ProgressMentioned{id, loop->description, name, mention->first, mention->second});
  }

  // 6. Hand-offs, in order: assistant sessions, X activity, recent pages.
  gather_assistant_sessions(store, recent_start, briefs, effects, note_seen);
  gather_social_visit(store, recent_start, briefs, effects, note_seen);
  auto pages = screen_pages_between(store, recent_start, now, 25);
  if (!pages.empty()) {
    note_seen(pages.front().ts);
    effects.push_back(ScreenPages{std::move(pages), briefs});
  }

  // 7. Move the watermark.
  store.set_int_setting("progress_scanned_to", newest);
  return effects;
}

}  // namespace storage
