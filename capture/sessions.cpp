#include "capture/sessions.h"

#include <array>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/text.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/placeholders_capture.h"
#include "storage/storage.h"

namespace capture {

namespace {

constexpr std::string_view kTitlePrompt =
    "You title a short stretch of someone's activity from text captured off their screen. Answer with the title "
    "only: 4 to 8 words, specific, no quotes, no trailing punctuation. Name the subject (a document, a project, a "
    "person, a page) rather than the app. If the text is too thin to say what it was about, answer with the single "
    "word: unclear.";

struct KindRow {
  std::string_view kind;
  std::array<std::string_view, 12> apps;
};

// macOS names first, then the Linux apps of the same kind (accessibility
// name or WM_CLASS).
constexpr std::array<KindRow, 4> kKinds = {{
    {"coding", {"Xcode", "Code", "Cursor", "VSCodium", "Windsurf", "Code - Insiders", "Terminal", "iTerm2",
                "gnome-terminal-server", "Konsole", "xterm", "jetbrains-idea"}},
    {"writing", {"Notes", "Pages", "Bear", "Obsidian", "TextEdit", "Microsoft Word", "LibreOffice Writer", "gedit",
                 "Text Editor", "", "", ""}},
    {"research", {"Arc", "Safari", "Firefox", "Google Chrome", "Chromium", "firefox-esr", "Firefox ESR", "", "", "",
                  "", ""}},
    {"design", {"Figma", "Sketch", "Preview", "Adobe Illustrator", "Adobe Photoshop", "Inkscape", "GNU Image Manipulation Program",
                "", "", "", "", ""}},
}};

}  // namespace

std::string session_kind(std::string_view app_name) {
  if (app_name.empty()) return "other";
  for (const auto& row : kKinds)
    for (auto a : row.apps)
      if (!a.empty() && a == app_name) return std::string(row.kind);
  return "other";
}

std::optional<ClosedSession> track_work_session(const std::shared_ptr<storage::Storage>& db, std::optional<WorkSession>& state,
                                                std::string_view app_name, int64_t now) {
  const std::string kind = session_kind(app_name);
  auto open_new = [&] {
    auto id = storage::open_session(*db, app_name, kind, now);
    state = WorkSession{id.value_or(""), std::string(app_name), kind, now, now};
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
  ClosedSession closed{state->id, state->app, state->kind, state->started_at,
                       now - state->last_seen <= kSessionGapMs - 1 ? now : state->last_seen};
  storage::close_session(*db, closed.id, closed.ended_at);
  storage::roll_up_session_into_daily_stats(*db, closed.kind, closed.started_at, closed.ended_at);
  spawn_title_generation(db, closed);
  db->enqueue_job("extract_session", nlohmann::json{{"session_id", closed.id},
                                                   {"app_name", closed.app},
                                                   {"started_at", closed.started_at},
                                                   {"ended_at", closed.ended_at}});
  open_new();
  return closed;
}

std::string tidy_title(const Result<std::string>& answer, std::string_view kind) {
  const std::string fallback = fmt::format("{} session", kind);
  if (!answer) return fallback;
  std::string t = text::trim(*answer);
  const size_t b = t.find_first_not_of('"');
  t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of('"') - b + 1);
  while (!t.empty() && t.back() == '.') t.pop_back();
  if (t.empty() || t.size() >= 121 || text::ascii_iequal(t, "unclear")) return fallback;
  return t;
}

Result<std::string> session_title(std::string_view text) {
  return openai::require_reasoning_backend(kTitlePrompt, text, std::nullopt, "session_title");
}

void spawn_title_generation(std::shared_ptr<storage::Storage> db, const ClosedSession& session) {
  std::thread([db = std::move(db), session] {
    try {
      auto sample = storage::get_session_content_sample(*db, session.started_at, session.ended_at);
      std::string title;
      if (sample.empty()) {
        title = tidy_title(fail("no text"), session.kind);
      } else {
        std::string joined;
        for (const auto& s : sample) joined += (joined.empty() ? "" : "\n---\n") + s;
        title = tidy_title(session_title(joined), session.kind);
      }
      storage::update_session_title(*db, session.id, title);
    } catch (const std::exception& e) {
      vlog::info("capture", "session title failed: {}", e.what());
    }
  }).detach();
}

}  // namespace capture
