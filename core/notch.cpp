#include "core/notch.h"

#include <mutex>

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace notch {

std::string notice_json(const NotchNotice& notice) {
  jsonx::ordered_json payload;
  payload["kind"] = notice.kind;
  payload["title"] = notice.title;
  payload["body"] = notice.body;
  if (notice.chat_id) payload["chat_id"] = *notice.chat_id;
  if (notice.prep_task_id) payload["prep_task_id"] = *notice.prep_task_id;
  if (notice.checkin_id) payload["checkin_id"] = *notice.checkin_id;
  if (notice.stay_ms) payload["stay_ms"] = *notice.stay_ms;
  if (notice.ready_id) payload["ready_id"] = *notice.ready_id;
  return jsonx::dump(payload);
}

void notify(const EmitFn& emit, const NotchNotice& notice) {
  if (!emit) return;
  emit("notch-notify", notice_json(notice));
}

void notify(const EmitFn& emit, std::string_view kind, std::string_view title, std::string_view body) {
  notify(emit, NotchNotice{std::string(kind), std::string(title), std::string(body), {}, {}, {}, {}, {}});
}

void info_for_prep(const EmitFn& emit, std::string_view title, std::string_view body, std::string_view prep_task_id) {
  constexpr int64_t kPrepStayMs = 30'000;
  notify(emit, NotchNotice{"info", std::string(title), std::string(body), {}, std::string(prep_task_id), {}, kPrepStayMs, {}});
}

std::string clean_user_name(std::string_view name) { return text::first_chars(text::trim(name), 40); }

std::string first_name_from_gecos(std::string_view gecos, std::string_view login) {
  if (!text::is_valid_utf8(gecos)) return {};
  auto words = text::split_white(gecos.substr(0, gecos.find(',')));
  if (words.empty()) return {};
  if (words.size() == 1 && words.front() == login) return {};
  return words.front();
}

std::string system_first_name() {
  // Read without a child process: the account database answers directly.
  static const std::string name = [] {
    struct passwd pw {};
    struct passwd* found = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    int rc;
    while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
      buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !pw.pw_gecos) return std::string();
    return first_name_from_gecos(pw.pw_gecos, pw.pw_name ? pw.pw_name : "");
  }();
  return name;
}

std::string user_first_name(const std::optional<std::string>& stored_user_name) {
  if (stored_user_name) {
    std::string stored = text::trim(*stored_user_name);
    if (!stored.empty()) return stored;
  }
  return system_first_name();
}

namespace {
std::mutex g_hit_mutex;
HitRect g_hit;
}  // namespace

void set_hit_rect(double x, double y, double width, double height) {
  std::lock_guard lock(g_hit_mutex);
  g_hit = HitRect{x, y, width, height, true};
}

HitRect hit_rect() {
  std::lock_guard lock(g_hit_mutex);
  return g_hit;
}

}  // namespace notch
