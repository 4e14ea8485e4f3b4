// The small selection helpers of the calendar, Drive and Calendly readers.
#include "google/sync_helpers.h"

#include "core/text.h"


namespace google_sync {

bool is_invitation_loop(const storage::Task& loop, int64_t now, int64_t window_start, int64_t window_end) {
  if (loop.status != "open") return false;
  bool invitation = loop.source_app_name == "Google Calendar" || loop.source_site == "Google Calendar";
  if (!invitation && loop.source_app_name == "Gmail") {
    const std::string seen =
        text::to_lower(loop.source_window_title.value_or("") + " " + loop.source_snippet);
    invitation = seen.find("invitation:") != std::string::npos ||
                 seen.find("updated invitation") != std::string::npos ||
                 seen.find("invitation from google calendar") != std::string::npos;
  }
  if (!invitation || loop.created_at >= now - 60'000 || !loop.deadline_ts) return false;
  return *loop.deadline_ts >= window_start - 3'600'000 && *loop.deadline_ts < window_end;
}

std::vector<nlohmann::json> synced_calendars(const std::vector<nlohmann::json>& entries) {
  std::vector<nlohmann::json> out;
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto selected = e.find("selected");
    if (selected != e.end() && selected->is_boolean()) {
      if (!selected->get<bool>()) continue;
    } else if (!e.contains("primary")) {
      continue;
    }
    auto id = e.find("id");
    if (id != e.end() && id->is_string()) {
      const auto& s = id->get_ref<const std::string&>();
      if (s.find("#holiday@") != std::string::npos || s.find("#contacts@") != std::string::npos ||
          s.find("#weeknum@") != std::string::npos)
        continue;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<std::string> display_names(const std::vector<nlohmann::json>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (v.is_object())
      if (auto it = v.find("displayName"); it != v.end() && it->is_string()) out.push_back(it->get<std::string>());
  return out;
}

std::vector<std::string> mime_type_clauses(const std::vector<std::string>& mime_types) {
  std::vector<std::string> out;
  for (const auto& type : mime_types) {
    std::string quoted;
    for (char c : type) {
      if (c == '\\' || c == '\'') quoted += '\\';
      quoted += c;
    }
    out.push_back("mimeType='" + quoted + "'");
  }
  return out;
}

}  // namespace google_sync

namespace calendly {

std::vector<std::pair<std::string, std::string>> answered_questions(const std::vector<nlohmann::json>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto q = e.find("question"), a = e.find("answer");
    if (q == e.end() || a == e.end() || !q->is_string() || !a->is_string()) continue;
    std::string question = text::trim(q->get<std::string>()), answer = text::trim(a->get<std::string>());
    if (!question.empty() && !answer.empty()) out.emplace_back(std::move(question), std::move(answer));
  }
  return out;
}

}  // namespace calendly
