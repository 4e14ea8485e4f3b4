// The agents' events: fetched when the line says some are waiting, kept in
// the app's memory as events, the cursor moved past them.
#include <boost/asio/post.hpp>

#include "agents/client.h"
#include "core/app.h"
#include "core/content_hash.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rt_blocking.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "relay/mail_classify.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

namespace agents {
namespace {

constexpr const char* kCursor = "agent_events_since";

std::optional<std::vector<EventRow>> read_rows(const http::Response& out) {
  auto v = body_json(out);
  if (!v || !v->is_object()) return std::nullopt;
  auto list = v->find("events");
  if (list == v->end() || !list->is_array()) return std::nullopt;
  std::vector<EventRow> rows;
  for (const auto& one : *list) {
    auto blob = jsonx::string_member(one, "blob");
    auto at = jsonx::string_member(one, "at");
    if (!blob || !at) return std::nullopt;
    rows.push_back({*blob, *at});
  }
  return rows;
}

}  // namespace

void pull_events_now(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return;
  auto key = line::data_key();
  if (!key) return;
  auto db = app.state<storage::Storage>();
  if (!db) return;
  const std::string since = (*db)->get_string_setting(kCursor).value_or("");
  std::string url = base() + "/events";
  if (!since.empty()) url += "?since=" + line::url_encode(since);
  auto out = send(*token, {.url = url});
  if (!out || out->status < 200 || out->status > 299) return;
  auto rows = read_rows(*out);
  if (!rows || rows->empty()) return;
  keep_events(app, *key, since, *rows);
}

void pull_events(shell::App& app) {
  shell::App* handle = &app;
  boost::asio::post(rt::blocking().executor(), [handle] {
    try {
      pull_events_now(*handle);
    } catch (const std::exception& e) {
      vlog::info("agents", "events pull failed: {}", e.what());
    }
  });
}

void keep_events(shell::App& app, const line::Key& key, const std::string& since, const std::vector<EventRow>& rows) {
  auto db = app.state<storage::Storage>();
  if (!db || rows.empty()) return;
  const storage::Storage& store = **db;
  std::vector<int64_t> kept;
  for (const auto& row : rows) {
    auto opened = line::unseal(key, row.blob);
    if (!opened) continue;
    std::string content = jsonx::string_member(*opened, "text").value_or(jsonx::dump(*opened));
    if (text::trim(content).empty()) continue;
    auto [again, id] = storage::insert_event(
        store, "Nimbo", std::nullopt, std::nullopt, "agent", content, capture::content_hash("agent:" + row.at + content),
        static_cast<int64_t>(text::char_count(content)), 0, static_cast<int64_t>(storage::text_simhash(content)), 0.5);
    if (again || id <= 0) continue;
    if (auto t = mail::parse_rfc3339(row.at)) storage::set_event_time(store, id, t->epoch_ms);
    kept.push_back(id);
  }
  for (int64_t id : kept) storage::enqueue_job(store, "embed_event", nlohmann::json{{"event_id", id}});
  const nlohmann::json none = nlohmann::json::object();
  if (!kept.empty() && !storage::has_queued_job(store, "build_episodes", storage::job_payload_text(none)))
    storage::enqueue_job(store, "build_episodes", none);
  (void)since;
  store.set_string_setting(kCursor, rows.back().at);
}

}  // namespace agents
