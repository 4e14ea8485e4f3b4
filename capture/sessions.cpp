#include "capture/sessions.h"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "capture/text.h"
#include "core/app_names.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unfenced.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace capture {

namespace {

constexpr std::string_view kTitlePrompt =
    "You title a short stretch of someone's activity from text captured off their screen. Answer with the title "
    "only: 4 to 8 words, specific, no quotes, no trailing punctuation. Name the subject (a document, a project, a "
    "person, a page) rather than the app. If the text is too thin to say what it was about, answer with the single "
    "word: unclear.";

struct KindRow {
  std::string_view kind;
  std::array<std::string_view, 9> apps;
};

// By canonical name; the app-name table gives the Linux apps of each.
constexpr std::array<KindRow, 4> kKinds = {{
    {"coding", {"Xcode", "Code", "Cursor", "VSCodium", "Windsurf", "Code - Insiders", "Terminal", "iTerm2",
                "IntelliJ IDEA"}},
    {"writing", {"Notes", "Pages", "Bear", "Obsidian", "TextEdit", "Microsoft Word", "", "", ""}},
    {"research", {"Arc", "Safari", "Firefox", "Google Chrome", "Chromium", "GNOME Web", "", "", ""}},
    {"design", {"Figma", "Sketch", "Preview", "Adobe Illustrator", "Adobe Photoshop", "Inkscape",
                "GNU Image Manipulation Program", "", ""}},
}};

}  // namespace

std::string session_kind(std::string_view app_name) {
  if (app_name.empty()) return "other";
  for (const auto& row : kKinds)
    for (auto a : row.apps)
      if (!a.empty() && app_names::is(app_name, a)) return std::string(row.kind);
  return "other";
}

bool TitleThreads::run(std::function<void()> work) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // Threads that have ended are joined as new ones start, so the list
    // stays short over a long run.
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(it->thread));
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    running_.reserve(running_.size() + 1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      running_.push_back({std::thread([work = std::move(work), done] {
                            try {
                              work();
                            } catch (const std::exception& e) {
                              vlog::info("capture", "session title failed: {}", e.what());
                            } catch (...) {
                              vlog::info("capture", "session title failed");
                            }
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error& e) {
      vlog::info("capture", "could not start a session title: {}", e.what());
      return false;
    }
  }
  for (auto& t : ended) t.join();
  return true;
}

void TitleThreads::close() {
  std::vector<Running> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    all.swap(running_);
  }
  size_t unfinished = 0;
  for (const auto& r : all) unfinished += r.done->load() ? 0 : 1;
  if (unfinished > 0) vlog::info("capture", "waiting for {} session title(s) before stopping", unfinished);
  for (auto& r : all)
    if (r.thread.joinable()) r.thread.join();
}

std::optional<ClosedSession> track_work_session(const std::shared_ptr<storage::Storage>& db, std::optional<WorkSession>& state,
                                                TitleThreads& titles, std::string_view app_name, int64_t now) {
  const std::string kind = session_kind(app_name);
  auto open_new = [&] {
    // Without a row there is nothing to continue or close: the next capture
    // tries again.
    if (auto id = storage::open_session(*db, app_name, kind, now))
      state = WorkSession{std::move(*id), std::string(app_name), kind, now, now};
    else
      state.reset();
  };
  if (!state) {
    open_new();
    return std::nullopt;
  }
  if (state->kind == kind && now - state->last_seen < kSessionGapMs) {
    state->last_seen = now;
    if (state->app != app_name) {
      storage::touch_session_app(*db, state->id, app_name);
      state->app = std::string(app_name);
    }
    return std::nullopt;
  }
  // A session that ended by a gap ends at its last capture.
  ClosedSession closed{state->id, state->app, state->kind, state->started_at,
                       now - state->last_seen <= kSessionGapMs - 1 ? now : state->last_seen};
  storage::close_session(*db, closed.id, closed.ended_at);
  storage::roll_up_session_into_daily_stats(*db, closed.kind, closed.started_at, closed.ended_at);
  spawn_title_generation(titles, db, closed);
  storage::enqueue_job(*db, "extract_session", nlohmann::json{{"session_id", closed.id},
                                                   {"app_name", closed.app},
                                                   {"started_at", closed.started_at},
                                                   {"ended_at", closed.ended_at}});
  open_new();
  return closed;
}

std::string tidy_title(const Result<std::string>& answer, std::string_view kind) {
  const std::string fallback = fmt::format("{} session", kind);
  if (!answer) return fallback;
  auto said = jsonx::answer_text(*answer);
  if (!said) return fallback;
  std::string t = std::move(*said);
  const size_t b = t.find_first_not_of('"');
  t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of('"') - b + 1);
  while (!t.empty() && t.back() == '.') t.pop_back();
  if (t.empty() || t.size() >= 121 || text::ascii_iequal(t, "unclear")) return fallback;
  return t;
}

Result<std::string> session_title(std::string_view text) {
  return openai::require_reasoning_backend(kTitlePrompt, text, std::nullopt, "session_title");
}

void title_session(const storage::Storage& db, const ClosedSession& session) {
  auto sample = storage::get_session_content_sample(db, session.started_at, session.ended_at);
  std::string title;
  if (sample.empty()) {
    // Nothing to go on: no model call.
    title = tidy_title(fail("no captured text"), session.kind);
  } else {
    std::string joined;
    for (const auto& s : sample) joined += (joined.empty() ? "" : "\n---\n") + s;
    title = tidy_title(session_title(joined), session.kind);
  }
  storage::update_session_title(db, session.id, title);
}

bool spawn_title_generation(TitleThreads& titles, std::shared_ptr<storage::Storage> db, const ClosedSession& session) {
  if (titles.run([db = std::move(db), session] { title_session(*db, session); })) return true;
  vlog::info("capture", "session {} keeps its first title: capture is stopping", session.id);
  return false;
}

}  // namespace capture
