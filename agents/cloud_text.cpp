// Reading what the cloud coding services and tools answer: escapes, links,
// pull-request pages, the service's job id, diffs and the job events; and
// running a tool with a time cap.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "agents/cloud_coding.h"
#include "agents/coding.h"
#include "agents/coding_jobs.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "platform/child_process.h"

namespace cloud_coding {
namespace {

using json = nlohmann::json;

constexpr size_t kMaxDiff = 24000;
constexpr size_t kMaxId = 200;

bool url_stop(int32_t c) {
  if (text::is_white_space(c)) return true;
  switch (c) {
    case '"': case '\'': case '<': case '>': case '(': case ')':
    case '[': case ']': case '{': case '}': case '`':
      return true;
    default:
      return false;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A non-negative integer, or an object whose "number" is one.
std::optional<uint64_t> pull_number(const json& v) {
  const json* n = &v;
  if (v.is_object()) {
    auto it = v.find("number");
    if (it == v.end()) return std::nullopt;
    n = &*it;
  }
  if (n->is_number_unsigned()) return n->get<uint64_t>();
  if (n->is_number_integer() && n->get<int64_t>() >= 0) return uint64_t(n->get<int64_t>());
  return std::nullopt;
}

// Object members in ascending byte order of their keys.
std::vector<std::pair<std::string, const json*>> sorted_members(const json& o) {
  std::vector<std::pair<std::string, const json*>> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.emplace_back(it.key(), &*it);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

std::string strip_ansi(std::string_view t) {
  return ansi_pattern().replace_all(t, [](const rx::Match&) { return std::string(); });
}

std::vector<std::string> find_urls(std::string_view raw) {
  const std::string t = strip_ansi(raw);
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = t.find("https://", at)) != std::string::npos) {
    size_t end = at;
    size_t i = at;
    while (i < t.size()) {
      int32_t c = text::decode_next(t, i);
      if (url_stop(c)) break;
      end = i;
    }
    std::string cand = t.substr(at, end - at);
    while (!cand.empty() && std::string_view(".,;:!?").find(cand.back()) != std::string_view::npos) cand.pop_back();
    if (cand.size() >= 9 && std::find(out.begin(), out.end(), cand) == out.end()) out.push_back(cand);
    at = std::max(end, at + 1);
  }
  return out;
}

std::optional<std::string> url_with(const json& v, std::string_view needle) {
  if (v.is_string()) {
    for (auto& u : find_urls(v.get_ref<const std::string&>()))
      if (u.find(needle) != std::string::npos) return u;
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (auto hit = url_with(e, needle)) return hit;
  } else if (v.is_object()) {
    for (const auto& [key, value] : sorted_members(v))
      if (auto hit = url_with(*value, needle)) return hit;
  }
  return std::nullopt;
}

bool is_pull_url(std::string_view url) {
  const std::string base = endpoints::get().github_web + "/";
  if (!base.starts_with("https://") && !base.starts_with("http://")) return false;
  if (!url.starts_with(base)) return false;
  std::string_view rest = url.substr(base.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto parts = split(rest, '/');
  if (parts.size() < 4) return false;
  return is_repo_name(std::string(parts[0]) + "/" + std::string(parts[1])) && parts[2] == "pull" &&
         all_digits(parts[3]);
}

std::optional<std::string> pull_link(const json& v, std::string_view repo) {
  if (v.is_string()) {
    for (auto& u : find_urls(v.get_ref<const std::string&>()))
      if (is_pull_url(u)) return u;
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (auto hit = pull_link(e, repo)) return hit;
  } else if (v.is_object()) {
    for (const auto& [key, value] : sorted_members(v)) {
      if (auto hit = pull_link(*value, repo)) return hit;
      if ((key == "pull_request_number" || key == "pull_request" || key == "pr_number") && is_repo_name(repo))
        if (auto n = pull_number(*value))
          return fmt::format("{}/{}/pull/{}", endpoints::get().github_web, repo, *n);
    }
  }
  return std::nullopt;
}

std::optional<std::string> id_text(const json& v) {
  std::string s;
  if (v.is_string()) s = v.get<std::string>();
  else if (v.is_number_unsigned()) s = std::to_string(v.get<uint64_t>());
  else if (v.is_number_integer() && v.get<int64_t>() >= 0) s = std::to_string(v.get<int64_t>());
  else return std::nullopt;
  if (s.empty() || s.size() > kMaxId) return std::nullopt;
  return s;
}

std::optional<std::string> remote_id(const json& a) {
  if (!a.is_object()) return std::nullopt;
  if (auto it = a.find("id"); it != a.end())
    if (auto id = id_text(*it)) return id;
  for (const char* outer : {"task", "agent", "data"}) {
    auto o = a.find(outer);
    if (o == a.end() || !o->is_object()) continue;
    if (auto it = o->find("id"); it != o->end())
      if (auto id = id_text(*it)) return id;
  }
  return std::nullopt;
}

ClaudeSession claude_session(std::string_view raw) {
  const std::string t = strip_ansi(raw);
  ClaudeSession s;
  const std::string shown = claude_sessions_shown();
  for (auto& u : find_urls(t))
    if (u.find(shown) != std::string::npos) {
      s.link = u;
      break;
    }
  for (std::string_view line : split(t, '\n')) {
    auto at = line.find("--teleport");
    if (at == std::string_view::npos) continue;
    std::string rest = text::trim(line.substr(at + std::string_view("--teleport").size()));
    bool plain = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (plain) s.teleport = rest;
    break;
  }
  return s;
}

std::vector<DiffFile> diff_files(std::string_view diff) {
  std::vector<DiffFile> out;
  for (std::string_view line : split(diff, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("diff --git ")) {
      std::string_view rest = line.substr(11);
      auto b = rest.find(" b/");
      DiffFile f;
      if (b != std::string_view::npos) f.path = std::string(rest.substr(b + 3));
      else f.path = std::string(rest.starts_with("a/") ? rest.substr(2) : rest);
      out.push_back(std::move(f));
    } else if (!out.empty()) {
      if (line.starts_with('+') && !line.starts_with("+++")) ++out.back().plus;
      else if (line.starts_with('-') && !line.starts_with("---")) ++out.back().minus;
    }
  }
  return out;
}

nlohmann::ordered_json started_event(std::string_view service, std::string_view repo,
                                     const std::optional<std::string>& url, const json& extra) {
  nlohmann::ordered_json e = {{"kind", "started"}, {"tool", service}, {"folder", repo}, {"cloud", true}};
  e["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = *it;
  return e;
}

nlohmann::ordered_json done_event(bool ok, std::string_view t, const std::optional<std::string>& url,
                                  std::string_view diff, uint64_t seconds, bool following) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : diff_files(diff)) files.push_back({{"path", f.path}, {"plus", f.plus}, {"minus", f.minus}});
  nlohmann::ordered_json e = {{"kind", "done"}, {"ok", ok}, {"text", t}};
  e["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
  e["files"] = std::move(files);
  e["diff"] = text::first_chars(diff, kMaxDiff);
  e["seconds"] = seconds;
  e["cloud"] = true;
  e["following"] = following;
  return e;
}

void say(std::string_view agent_id, std::string_view job_id, std::string_view t) {
  coding::report(agent_id, job_id, {nlohmann::ordered_json{{"kind", "say"}, {"text", t}}});
}

void fail(std::string_view agent_id, std::string_view job_id, std::string_view t) {
  coding::report_fail(agent_id, job_id, t);
}

std::optional<CappedOutput> run_capped(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& cwd, int cap_seconds) {
  child_process::Options o;
  o.cwd = cwd;
  o.env = {"PATH=" + tool_path()};
  // Its own process group (Streaming), so the cap ends whatever it started.
  auto started = child_process::Streaming::start(program, args, o);
  if (!started) return std::nullopt;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string out;
    int exit_code = -1;
  };
  auto shared = std::make_shared<Shared>();
  std::shared_ptr<child_process::Streaming> child = std::move(*started);
  std::thread waiter;
  try {
    waiter = std::thread([shared, child] {
      std::string out;
      while (auto line = child->read_line()) out += *line + "\n";
      int code = child->wait_exit();
      std::lock_guard lock(shared->m);
      shared->out = std::move(out);
      shared->exit_code = code;
      shared->done = true;
      shared->cv.notify_all();
    });
  } catch (const std::system_error&) {
    child->reap();
    return std::nullopt;
  }
  bool in_time;
  {
    std::unique_lock lock(shared->m);
    in_time = shared->cv.wait_for(lock, std::chrono::seconds(cap_seconds), [&] { return shared->done; });
  }
  if (!in_time) child->signal_group(SIGKILL);
  waiter.join();
  child->reap();
  if (!in_time) return std::nullopt;
  CappedOutput r;
  r.out = text::sanitize_utf8(shared->out);
  r.err = text::sanitize_utf8(child->err_text());
  r.ok = shared->exit_code == 0;
  return r;
}

}  // namespace cloud_coding
