// The cloud coding services as the settings page lists them, the saved
// connection record, disconnecting, and the small helpers the sign-ins and
// hand-overs share (requests, forms, git, repository names).
#include "agents/cloud_coding.h"

#include <algorithm>
#include <future>
#include <mutex>

#include "agents/coding.h"
#include "agents/coding_jobs.h"
#include "agents/coding_setup.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "models/endpoints.h"
#include "platform/child_process.h"
#include "storage/storage.h"

namespace cloud_coding {
namespace {

using ojson = jsonx::ordered_json;
using json = nlohmann::json;

constexpr std::string_view kRecordKey = "coding_cloud";

// Every read-modify-write of the record: two writers at once could each
// drop the other's change (a lost expiry is never refreshed again).
std::mutex record_mutex;

std::optional<std::string> text_of(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> texts_of(const json& v, const char* key) {
  std::vector<std::string> out;
  auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool name_part(std::string_view p) {
  if (p.empty() || p.size() > 100 || p == "." || p == "..") return false;
  return std::all_of(p.begin(), p.end(), name_char);
}

std::string without_scheme(std::string_view url) {
  auto at = url.find("://");
  return std::string(at == std::string_view::npos ? url : url.substr(at + 3));
}

}  // namespace

bool known_service(std::string_view key) {
  return std::find(std::begin(kServices), std::end(kServices), key) != std::end(kServices);
}

std::string service_name(std::string_view key) {
  if (key == "claude-cloud") return "Claude Code in the cloud";
  if (key == "codex-cloud") return "Codex cloud";
  if (key == "copilot") return "GitHub Copilot";
  if (key == "cursor") return "Cursor";
  return "The cloud service";
}

std::string claude_sessions_shown() { return without_scheme(endpoints::get().claude_code_web); }
std::string codex_pages_shown() { return without_scheme(endpoints::get().codex_web); }

// --- Records ---

ojson to_json(const Service& s) {
  ojson o;
  o["id"] = s.id;
  o["name"] = s.name;
  o["needs"] = s.needs;
  o["how"] = s.how;
  o["connected"] = s.connected;
  o["account"] = jsonx::or_null(s.account);
  o["plan"] = jsonx::or_null(s.plan);
  o["repos"] = s.repos;
  o["setup"] = jsonx::or_null(s.setup);
  return o;
}

ojson to_json(const std::vector<Service>& rows) {
  ojson out = ojson::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

ojson to_json(const Saved& s) {
  ojson o;
  o["codex_env"] = jsonx::or_null(s.codex_env);
  o["github_login"] = jsonx::or_null(s.github_login);
  o["github_repos"] = s.github_repos;
  o["github_expires_at"] = jsonx::or_null(s.github_expires_at);
  o["cursor_account"] = jsonx::or_null(s.cursor_account);
  o["cursor_repos"] = s.cursor_repos;
  return o;
}

std::optional<Saved> read_saved(std::string_view text) {
  auto v = jsonx::parse_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  Saved s;
  s.codex_env = text_of(*v, "codex_env");
  s.github_login = text_of(*v, "github_login");
  s.github_repos = texts_of(*v, "github_repos");
  if (auto it = v->find("github_expires_at"); it != v->end() && it->is_number_integer())
    s.github_expires_at = it->get<int64_t>();
  s.cursor_account = text_of(*v, "cursor_account");
  s.cursor_repos = texts_of(*v, "cursor_repos");
  return s;
}

Saved saved(const storage::Storage& db) {
  auto text = db.get_string_setting(kRecordKey);
  if (!text) return {};
  return read_saved(*text).value_or(Saved{});
}

void save(const storage::Storage& db, const Saved& record) {
  try {
    db.set_string_setting(kRecordKey, jsonx::dump(to_json(record)));
  } catch (const storage::StorageError& e) {
    vlog::info("cloud-coding", "could not save the cloud coding record: {}", e.what());
  }
}

bool update(const storage::Storage& db, const std::function<void(Saved&)>& change) {
  std::lock_guard lock(record_mutex);
  auto text = db.get_string_setting(kRecordKey);
  Saved record;
  if (text) {
    auto read = read_saved(*text);
    if (!read) {
      vlog::info("cloud-coding", "the saved cloud coding record can't be read; left as it is");
      return false;
    }
    record = std::move(*read);
  }
  change(record);
  save(db, record);
  return true;
}

ojson to_json(const ConnectStep& s) {
  ojson o;
  o["state"] = s.state;
  o["user_code"] = jsonx::or_null(s.user_code);
  o["verification_uri"] = jsonx::or_null(s.verification_uri);
  o["account"] = jsonx::or_null(s.account);
  o["command"] = jsonx::or_null(s.command);
  o["text"] = jsonx::or_null(s.text);
  return o;
}

ConnectStep connect(std::string state, std::optional<std::string> text) {
  ConnectStep s;
  s.state = std::move(state);
  s.text = std::move(text);
  return s;
}

// --- The rows ---

std::vector<Service> services(const ServiceState& st) {
  const std::string claude_web = claude_sessions_shown();
  const std::string codex_web = codex_pages_shown();
  std::vector<Service> rows(4);

  Service& claude = rows[0];
  claude.id = "claude-cloud";
  claude.name = service_name(claude.id);
  claude.needs = "Claude Pro or Max, and your repository connected to Claude on GitHub.";
  claude.how = "Nimbo starts the job with Claude Code on this computer, which hands it to Claude's cloud. It works on "
               "a new branch of your repository on GitHub and you follow it at " +
               claude_web + ". Changes on this computer that aren't pushed to GitHub are not in it.";
  claude.repos = st.local_repos;
  claude.connected = st.claude_found && st.claude_plan && text::to_lower(*st.claude_plan).starts_with("claude");
  if (!st.claude_found) {
    claude.setup = "Install Claude Code on this computer and sign in with your Claude account.";
  } else if (!claude.connected) {
    claude.setup = st.claude_signed_in == Tri::yes
                       ? "Sign in to Claude Code with your Claude Pro or Max account instead of an API key."
                       : "Sign in to Claude Code with your Claude account.";
  } else {
    claude.plan = st.claude_plan;
    claude.setup = st.local_repos.empty()
                       ? "Add a project folder whose code is on GitHub (On this computer, Add a folder)."
                       : "Install the Claude GitHub app on your repository, if you haven't yet.";
  }

  Service& codex = rows[1];
  codex.id = "codex-cloud";
  codex.name = service_name(codex.id);
  codex.needs = "A ChatGPT plan, and a Codex cloud environment set up once at " + codex_web + ".";
  codex.how = "Nimbo starts the job with Codex on this computer, in your Codex cloud environment. Codex works in its "
              "own copy of the repository; when it is done you look over the change on " +
              codex_web + " and open the pull request from there.";
  codex.repos = st.local_repos;
  if (st.codex_chatgpt) codex.plan = "ChatGPT";
  if (!st.codex_found) codex.setup = "Install Codex on this computer and sign in with your ChatGPT account.";
  else if (!st.codex_chatgpt) codex.setup = "Sign in to Codex with your ChatGPT account.";
  else if (!st.codex_env)
    codex.setup = "Set up a Codex cloud environment at " + codex_web + " and paste its id here.";
  else codex.connected = true;

  Service& copilot = rows[2];
  copilot.id = "copilot";
  copilot.name = service_name(copilot.id);
  copilot.needs = "A paid Copilot plan. You sign in with GitHub.";
  copilot.how = "Nimbo gives the job to Copilot's coding agent on GitHub. It works on a new branch and opens a pull "
                "request in the repository for you to review.";
  copilot.repos = st.github_repos;
  copilot.connected = st.github_token;
  if (st.github_token) copilot.account = st.github_login;
  else copilot.setup = "Sign in with GitHub.";

  Service& cursor = rows[3];
  cursor.id = "cursor";
  cursor.name = service_name(cursor.id);
  cursor.needs = "A Cursor plan with cloud agents. You paste an API key from Cursor's dashboard.";
  cursor.how = "Nimbo gives the job to a Cursor cloud agent. It works on a new branch and opens a pull request in the "
               "repository for you to review.";
  cursor.repos = st.cursor_repos.empty() ? st.github_repos : st.cursor_repos;
  cursor.connected = st.cursor_key;
  if (st.cursor_key) cursor.account = st.cursor_account;
  else cursor.setup = "Paste an API key from Cursor's dashboard.";
  return rows;
}

std::vector<Service> options(const storage::Storage& db) {
  const Saved record = saved(db);
  const std::string path = tool_path();
  const auto claude = find_tool("claude");
  const auto codex = find_tool("codex");
  // Both tools are asked at once; a check that throws is no answer.
  auto ask = [&path](const char* id, const std::optional<std::string>& program) {
    return std::async(std::launch::async, [id, program, path]() -> std::optional<coding_setup::SignIn> {
      if (!program) return std::nullopt;
      try {
        return coding_setup::sign_in_state(id, *program, path);
      } catch (const std::exception& e) {
        vlog::info("cloud-coding", "the {} sign-in check failed: {}", id, e.what());
        return std::nullopt;
      }
    });
  };
  auto claude_q = ask("claude", claude);
  auto codex_q = ask("codex", codex);
  const auto claude_in = claude_q.get();
  const auto codex_in = codex_q.get();

  ServiceState st;
  st.github_repos = record.github_repos;
  st.cursor_repos = record.cursor_repos;
  st.codex_env = record.codex_env;
  st.github_login = record.github_login;
  st.cursor_account = record.cursor_account;
  st.claude_found = claude.has_value();
  st.codex_found = codex.has_value();
  if (claude_in) {
    st.claude_plan = claude_in->plan;
    st.claude_signed_in = claude_in->signed_in ? Tri::yes : Tri::no;
  }
  if (codex_in) {
    st.codex_chatgpt = codex_in->plan == "ChatGPT";
    st.codex_signed_in = codex_in->signed_in ? Tri::yes : Tri::no;
  }
  st.github_token = keychain::get_item("coding-github-token").has_value();
  st.cursor_key = keychain::get_item("coding-cursor-key").has_value();
  for (auto& [repo, folder] : local_repos(db)) st.local_repos.push_back(repo);
  return services(st);
}

ConnectStep cli_connect(const storage::Storage& db, std::string_view service) {
  const auto rows = options(db);
  auto row = std::find_if(rows.begin(), rows.end(), [&](const Service& s) { return s.id == service; });
  if (row == rows.end()) return connect("expired", std::nullopt);
  if (row->connected) {
    ConnectStep s = connect("connected", row->setup);
    s.account = row->account;
    return s;
  }
  const bool claude = service == "claude-cloud";
  const std::string command = claude ? "claude auth login" : "codex login";
  const std::string base = row->setup.value_or("");
  if (!find_tool(claude ? "claude" : "codex")) return connect("terminal", base);
  if (service == "codex-cloud" && row->plan == "ChatGPT") return connect("env", base);
  ConnectStep s = connect("terminal", base + " Open a terminal, run this, then press Check again.");
  s.command = command;
  return s;
}

std::vector<Service> disconnect(const storage::Storage& db, std::string_view service) {
  auto drop_item = [](const char* account) {
    if (auto r = keychain::delete_item(account); !r) vlog::info("cloud-coding", "{}", r.error());
  };
  if (service == "copilot") {
    drop_item("coding-github-token");
    drop_item("coding-github-refresh");
    forget_device_sign_in();
  } else if (service == "cursor") {
    drop_item("coding-cursor-key");
  }
  if (service == "codex-cloud" || service == "copilot" || service == "cursor") {
    update(db, [&](Saved& s) {
      if (service == "codex-cloud") {
        s.codex_env.reset();
      } else if (service == "copilot") {
        s.github_expires_at.reset();
        s.github_login.reset();
        s.github_repos.clear();
      } else {
        s.cursor_account.reset();
        s.cursor_repos.clear();
      }
    });
  }
  return options(db);
}

// --- Helpers ---

http::Request github(http::Request request, std::string_view token) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.headers.emplace_back("Accept", "application/vnd.github+json");
  request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
  return request;
}

std::optional<JsonAnswer> send_json(http::Request request) {
  request.timeout = std::chrono::seconds(20);
  request.headers.emplace_back("User-Agent", "Quillet");
  const std::string line = request.method + " " + http::redact_url(request.url);
  auto r = http::send(std::move(request));
  if (!r) {
    vlog::info("cloud-coding", "{}: {}", line, r.error().message);
    return std::nullopt;
  }
  JsonAnswer a;
  a.status = r->status;
  a.body = jsonx::parse_strict(r->body).value_or(json(nullptr));
  return a;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += line::url_encode(k) + "=" + line::url_encode(v);
  }
  return out;
}

std::string path_segment(std::string_view text) {
  // Dots stay as they are elsewhere, but a segment of only "." or ".." would
  // be read as a step up the path.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  return line::url_encode(text);
}

std::vector<std::string> tool_dirs() { return coding::cloud_tool_dirs(); }

std::string tool_path() { return coding::path_of(tool_dirs()); }

std::optional<std::string> find_tool(std::string_view name) { return coding::find_in(tool_dirs(), name); }

std::optional<std::string> git_line(const std::string& folder, const std::string& a, const std::string& b,
                                    const std::string& c) {
  auto r = coding::git_full(coding::folder_repo(folder), {a, b, c});
  if (!r || r->exit_code != 0) return std::nullopt;
  return text::trim(text::sanitize_utf8(r->out));
}

std::vector<std::pair<std::string, std::string>> local_repos(const storage::Storage& db) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : coding::chosen_folders(db)) {
    auto remote = git_line(f.path, "remote", "get-url", "origin");
    if (!remote) continue;
    auto slug = coding::github_slug(*remote);
    if (!slug) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return text::ascii_iequal(p.first, *slug); }))
      continue;
    out.emplace_back(std::move(*slug), f.path);
  }
  return out;
}

bool is_repo_name(std::string_view t) {
  auto slash = t.find('/');
  if (slash == std::string_view::npos) return false;
  return name_part(t.substr(0, slash)) && name_part(t.substr(slash + 1));
}

const rx::Regex& ansi_pattern() {
  static const rx::Regex re = rx::Regex::must("\\x1b\\][^\\x07\\x1b]*(\\x07|\\x1b\\\\)|\\x1b\\[[0-9;?]*[A-Za-z]");
  return re;
}

}  // namespace cloud_coding
