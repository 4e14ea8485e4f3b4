// Documents named by window titles and page addresses, and the document
// each open loop is being worked in.
#include <array>
#include <map>

#include <fmt/format.h>

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

struct ToolSuffix {
  std::string_view suffix;
  std::string_view tool;
};

// No suffix ends another, so at most one matches.
constexpr std::array<ToolSuffix, 14> kToolSuffixes = {{
    {" - google docs", "Google Docs"},
    {" - google slides", "Google Slides"},
    {" - google sheets", "Google Sheets"},
    {" - google drawings", "Google Drawings"},
    {" - figma", "Figma"},
    {" \u2013 figma", "Figma"},
    {" - canva", "Canva"},
    {" - notion", "Notion"},
    {" - word", "Word"},
    {" - powerpoint", "PowerPoint"},
    {" - excel", "Excel"},
    {" - pages", "Pages"},
    {" - keynote", "Keynote"},
    {" - numbers", "Numbers"},
}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The run of accepted characters right after `marker` in the address.
std::optional<std::string> key_after(std::string_view url, std::string_view lower, std::string_view marker,
                                     bool allow_dash, size_t min_len) {
  auto at = lower.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + marker.size();
  size_t start = i;
  while (i < url.size() && (ascii_alnum(url[i]) || (allow_dash && (url[i] == '-' || url[i] == '_')))) ++i;
  if (i - start < min_len) return std::nullopt;
  return std::string(url.substr(start, i - start));
}

struct Seen {
  std::string app_name;
  std::string tool;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  int64_t active_ms = 0;
};

}  // namespace

namespace tasks_detail {

std::optional<std::string> url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  return text::to_lower(rest.substr(0, rest.find_first_of("/?#")));
}

std::set<std::string> loop_words(std::string_view description, std::string_view snippet) {
  return content_words(fmt::format("{} {}", description, snippet));
}

}  // namespace tasks_detail

std::optional<TitledDocument> document_from_title(std::string_view window_title) {
  std::string title = text::trim(window_title);
  std::string lower = text::to_lower(title);
  for (const auto& row : kToolSuffixes) {
    if (!lower.ends_with(row.suffix)) continue;
    // Lower-casing may change byte lengths before the suffix: cut only
    // where the title's own tail reads as the suffix.
    if (title.size() < row.suffix.size()) return std::nullopt;
    size_t cut = title.size() - row.suffix.size();
    if (text::to_lower(std::string_view(title).substr(cut)) != row.suffix) return std::nullopt;
    std::string name = text::trim(std::string_view(title).substr(0, cut));
    std::string name_lower = text::to_lower(name);
    if (name.empty() || name_lower.starts_with("untitled") || name_lower == "recent" || name_lower == "home")
      return std::nullopt;
    return TitledDocument{std::move(name), std::string(row.tool)};
  }
  return std::nullopt;
}

std::optional<std::string> document_key_from_url(std::string_view url) {
  std::string lower = ascii_lower(url);
  if (lower.find("docs.google.com") != std::string::npos) return key_after(url, lower, "/d/", true, 20);
  if (lower.find("figma.com") != std::string::npos) {
    std::string_view marker = lower.find("/file/") != std::string::npos ? "/file/" : "/design/";
    return key_after(url, lower, marker, false, 16);
  }
  return std::nullopt;
}

std::optional<std::string> exported_file_name(std::string_view document, std::string_view haystack) {
  if (document.empty()) return std::nullopt;
  // Alternation order is the order the extensions are tried at each place.
  auto re = rx::Regex::compile(
      fmt::format("({})\\.(pdf|pptx|ppt|docx|doc|xlsx|csv|key|pages|numbers|png|jpg|jpeg|fig|zip)(?![\\p{{L}}\\p{{N}}])",
                  rx::escape(document)),
      true);
  if (!re) return std::nullopt;
  auto m = re->find(haystack);
  if (!m) return std::nullopt;
  return fmt::format("{}.{}", m->group(haystack, 1), ascii_lower(m->group(haystack, 2)));
}

std::string artifact_work_json(const ArtifactWork& w) {
  jsonx::ordered_json j;
  j["task_id"] = w.task_id;
  j["artifact"] = w.artifact;
  j["tool"] = w.tool;
  j["app_name"] = w.app_name;
  j["first_seen"] = w.first_seen;
  j["last_seen"] = w.last_seen;
  j["active_ms"] = w.active_ms;
  return jsonx::dump(j);
}

std::vector<ArtifactWork> artifact_work_for_open_tasks(const Storage& store) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();

  std::map<std::string, Seen> docs;
  if (auto st = sql::prepare(conn, "SELECT window_title, app_name, ts_utc FROM events WHERE ts_utc >= ?1 "
                                   "AND window_title IS NOT NULL AND window_title != '' ORDER BY ts_utc ASC")) {
    st->bind(1, now - 1'209'600'000);
    while (st->step() == SQLITE_ROW) {
      RowReader r{*st};
      std::string title = r.text(0);
      std::string app = r.text(1);
      int64_t ts = r.integer(2);
      if (!r.ok) continue;
      auto doc = document_from_title(title);
      if (!doc) continue;
      auto it = docs.find(doc->name);
      if (it == docs.end()) {
        docs.emplace(doc->name, Seen{app, doc->tool, ts, ts, 0});
        continue;
      }
      int64_t gap = ts - it->second.last_seen;
      if (gap <= 600'000) it->second.active_ms += gap;
      it->second.last_seen = ts;
    }
  }
  if (docs.empty()) return {};

  std::vector<ArtifactWork> out;
  auto st = sql::prepare(conn, "SELECT id, description, source_snippet, created_at FROM tasks "
                               "WHERE status IN ('open', 'snoozed')");
  if (!st) return out;
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    std::string id = r.text(0);
    std::string description = r.text(1);
    std::string snippet = r.text(2);
    int64_t created_at = r.integer(3);
    if (!r.ok) continue;
    auto words = loop_words(description, snippet);
    if (words.empty()) continue;
    const std::pair<const std::string, Seen>* best = nullptr;
    double best_score = 0;
    for (const auto& entry : docs) {
      if (entry.second.last_seen < created_at) continue;
      auto doc_words = content_words(entry.first);
      if (doc_words.empty()) continue;
      double score = word_overlap(words, doc_words);
      if (score < kMatchShare) continue;
      if (!best || score > best_score ||
          (score == best_score && entry.second.last_seen >= best->second.last_seen)) {
        best = &entry;
        best_score = score;
      }
    }
    if (!best) continue;
    const Seen& s = best->second;
    out.push_back({id, best->first, s.tool, s.app_name, s.first_seen, s.last_seen, s.active_ms});
  }
  return out;
}

}  // namespace storage
