// The line thread and the task's pages, copied from the back end.
#include "relay/line_pull.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/app.h"
#include "core/clock.h"
#include "core/egress.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rt_blocking.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "platform/http.h"
#include "relay/line_key.h"
#include "relay/line_records.h"
#include "relay/line_status.h"
#include "relay/mail_classify.h"
#include "storage/egress/egress.h"
#include "storage/storage.h"

namespace line {

namespace {

constexpr size_t kKeptMessages = 300;
constexpr std::chrono::seconds kRequestTimeout{20};

// One run of a pull at a time: a pull asked for while one runs makes the
// running one go once more, so no two runs write over each other's news.
struct OnePull {
  std::mutex mutex;
  bool running = false;
  bool again = false;
};

void run_one(OnePull& pull, std::function<void()> work, const char* what) {
  {
    std::lock_guard lock(pull.mutex);
    if (pull.running) {
      pull.again = true;
      return;
    }
    pull.running = true;
    pull.again = false;
  }
  rt::spawn(
      [](OnePull& pull, std::function<void()> work) -> rt::Task<void> {
        for (;;) {
          try {
            co_await rt::on_blocking(work);
          } catch (const std::exception& e) {
            vlog::info("line", "a pull failed: {}", e.what());
          }
          std::lock_guard lock(pull.mutex);
          if (!pull.again) {
            pull.running = false;
            co_return;
          }
          pull.again = false;
        }
      }(pull, std::move(work)),
      what);
}

// GET {base}{path} with the session; the body of a 2xx reply, else none.
std::optional<std::string> get(const std::string& token, const std::string& path_and_query) {
  http::Request req;
  req.url = backend::base_url() + path_and_query;
  req.egress = backend::call_shown("GET", path_and_query);
  req.headers = {{"authorization", "Bearer " + token}};
  req.timeout = kRequestTimeout;
  auto res = http::send(std::move(req));
  if (!res || res->status < 200 || res->status > 299) return std::nullopt;
  return std::move(res->body);
}

void pull_thread_now(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return;
  auto key = data_key();
  if (!key) return;
  auto db = app.state<storage::Storage>();
  if (!db) return;
  std::vector<ThreadMessage> list = stored_thread(**db);
  std::string path = "/v1/line/thread";
  if (!list.empty()) path += "?since=" + url_encode(list.back().at);
  auto body = get(*token, path);
  if (!body) return;
  auto reply = read_record_text<ThreadBody>(*body);
  if (!reply) return;
  std::set<std::string> ids;
  for (const auto& m : list) ids.insert(m.id);
  size_t added = 0;
  for (const auto& row : reply->messages) {
    if (ids.contains(row.id)) continue;
    auto opened = unseal(*key, row.blob);
    if (!opened) continue;
    std::string text;
    if (opened->is_object())
      if (auto t = opened->find("text"); t != opened->end() && t->is_string()) text = t->get<std::string>();
    list.push_back(ThreadMessage{row.id, row.dir, std::move(text), row.at});
    ids.insert(row.id);
    ++added;
  }
  if (added == 0) return;
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  if (list.size() > kKeptMessages) list.erase(list.begin(), list.end() - kKeptMessages);
  auto out = ordered_json::array();
  for (const auto& m : list) out.push_back(to_json(m));
  // A write that fails leaves the kept thread as it was.
  (*db)->set_string_setting("line_thread", jsonx::dump(out));
  (void)app.emit("line-thread-changed", nullptr);
  vlog::info("line", "thread: {} new message(s)", added);
}

// An RFC 3339 date-time in epoch milliseconds, whole milliseconds of a
// fraction kept; none when it does not read.
std::optional<int64_t> page_time_ms(std::string_view at) {
  auto parsed = mail::parse_rfc3339(at);
  if (!parsed) return std::nullopt;
  int64_t ms = 0;
  if (at.size() > 20 && at[19] == '.') {
    int64_t scale = 100;
    for (size_t i = 20; i < at.size() && i < 23 && at[i] >= '0' && at[i] <= '9'; ++i, scale /= 10) ms += (at[i] - '0') * scale;
  }
  return parsed->epoch_ms + ms;
}

void pull_pages_now(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return;
  auto db = app.state<storage::Storage>();
  if (!db) return;
  const std::string since = (*db)->get_string_setting("line_pages_since").value_or("");
  std::string path = "/v1/line/pages";
  if (!since.empty()) path += "?since=" + url_encode(since);
  auto body = get(*token, path);
  if (!body) return;
  auto reply = read_record_text<PagesBody>(*body);
  if (!reply || reply->pages.empty()) return;
  std::string newest = since;
  for (const auto& page : reply->pages) {
    egress::record_line_page(page_time_ms(page.at).value_or(vclock::get().now_ms()), page.site, page.chars);
    if (page.at > newest) newest = page.at;
  }
  egress::flush(**db);
  (*db)->set_string_setting("line_pages_since", newest);
  (void)app.emit("egress-changed", nullptr);
}

OnePull g_thread_pull;
OnePull g_pages_pull;

bool busy(OnePull& pull) {
  std::lock_guard lock(pull.mutex);
  return pull.running;
}

}  // namespace

bool pulling_for_tests() { return busy(g_thread_pull) || busy(g_pages_pull); }

void pull_thread(shell::App& app) {
  run_one(g_thread_pull, [&app] { pull_thread_now(app); }, "line thread pull");
}

void pull_pages(shell::App& app) {
  run_one(g_pages_pull, [&app] { pull_pages_now(app); }, "line pages pull");
}

}  // namespace line
