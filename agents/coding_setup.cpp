// The coding set-up record, the coding tools' sign-in answers and opening
// the set-up steps.
#include "agents/coding_setup.h"

#include <filesystem>
#include <mutex>

#include "agents/coding.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/decode.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "storage/storage.h"

namespace coding_setup {

Result<Setup> Setup::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  Setup s;
  s.done = TRY(r.field<bool>("done"));
  s.where = TRY(r.field<std::string>("where"));
  s.tool = TRY(r.field<std::optional<std::string>>("tool"));
  s.cloud = TRY(r.field<std::optional<std::string>>("cloud"));
  s.repos = TRY(r.field<std::optional<std::vector<std::string>>>("repos")).value_or(std::vector<std::string>{});
  return s;
}

jsonx::ordered_json to_json(const Setup& s) {
  jsonx::ordered_json o;
  o["done"] = s.done;
  o["where"] = s.where;
  o["tool"] = jsonx::or_null(s.tool);
  o["cloud"] = jsonx::or_null(s.cloud);
  o["repos"] = s.repos;
  return o;
}

Setup load(const storage::Storage& db) {
  auto text = db.get_string_setting("coding_setup");
  if (!text) return {};
  return commands::read_record_text<Setup>(*text).value_or(Setup{});
}

Setup choose(const storage::Storage& db, Setup setup) {
  setup.where = setup.where == "cloud" ? "cloud" : "mac";
  try {
    db.set_string_setting("coding_setup", jsonx::dump(to_json(setup)));
  } catch (const storage::StorageError& e) {
    // The page still gets the record it chose; the next read shows what
    // actually stuck.
    vlog::info("coding", "could not save the coding set-up: {}", e.what());
  }
  return setup;
}

}  // namespace coding_setup

namespace coding_setup {
namespace {

struct Cached {
  std::string id;
  int64_t at_ns = 0;
  std::optional<SignIn> answer;
};
std::mutex cache_mutex;
std::vector<Cached>& cache() {
  static std::vector<Cached> c;
  return c;
}

constexpr int64_t kKeepNs = 60'000'000'000;

}  // namespace

SignIn read_sign_in(std::string_view id, std::string_view text, int exit_code) {
  SignIn s;
  if (id == "codex") {
    if (exit_code != 0) return s;
    if (text.find("ChatGPT") != std::string_view::npos) {
      s.plan = "ChatGPT";
      s.signed_in = true;
      return s;
    }
    s.signed_in = text::to_lower(text).find("api key") != std::string::npos;
    return s;
  }
  s.signed_in = exit_code == 0;
  if (!s.signed_in) return s;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = text::trim(raw);
    constexpr std::string_view kLabel = "Login method:";
    if (line.starts_with(kLabel)) {
      std::string kind = text::trim(std::string_view(line).substr(kLabel.size()));
      while (kind.ends_with(" account")) kind.resize(kind.size() - std::string_view(" account").size());
      if (!kind.empty()) s.plan = kind;
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return s;
}

std::optional<SignIn> sign_in_state(std::string_view id, const std::string& program, const std::string& path) {
  {
    std::lock_guard lock(cache_mutex);
    for (const auto& c : cache())
      if (c.id == id) {
        if (vclock::get().mono_ns() - c.at_ns < kKeepNs) return c.answer;
        break;
      }
  }
  std::vector<std::string> args;
  if (id == "codex") args = {"login", "status"};
  else if (id == "claude") args = {"auth", "status", "--text"};
  else return std::nullopt;
  child_process::Options o;
  o.env = {"PATH=" + path};
  // A hung tool is ended here and counts as no answer, kept like one.
  o.timeout = std::chrono::seconds(5);
  std::optional<SignIn> answer;
  if (auto r = child_process::run(program, args, o))
    answer = read_sign_in(id, text::sanitize_utf8(r->out) + text::sanitize_utf8(r->err), r->exit_code);
  std::lock_guard lock(cache_mutex);
  std::erase_if(cache(), [&](const Cached& c) { return c.id == id; });
  cache().push_back({std::string(id), vclock::get().mono_ns(), answer});
  return answer;
}

void forget_sign_ins_for_tests() {
  std::lock_guard lock(cache_mutex);
  cache().clear();
}

Result<void> open_setup(shell::App& app, std::string_view why) {
  shell::App* a = &app;
  a->post_main([a] {
    if (auto r = a->show_window("main"); !r) vlog::info("coding", "could not show the main window: {}", r.error());
  });
  TRY(app.emit("navigate", "today"));
  TRY(app.emit("coding-setup-needed", nlohmann::json{{"why", std::string(why)}}));
  vlog::info("coding", "setup opened: {}", why);
  return {};
}

}  // namespace coding_setup

namespace coding {

jsonx::ordered_json to_json(const CliTool& t) {
  jsonx::ordered_json o;
  o["id"] = t.id;
  o["name"] = t.name;
  o["found"] = t.found;
  o["version"] = jsonx::or_null(t.version);
  o["signed_in"] = jsonx::or_null(t.signed_in);
  o["plan"] = jsonx::or_null(t.plan);
  o["install"] = jsonx::or_null(t.install);
  o["sign_in"] = jsonx::or_null(t.sign_in);
  return o;
}

std::vector<CliTool> tool_rows() {
  struct Row {
    const char* id;
    const char* name;
    const char* install;
    const char* sign_in;
  };
  // The install lines are shown for the user to run; nothing here runs them.
  static constexpr Row kRows[] = {
      {"claude", "Claude Code", "npm install -g @anthropic-ai/claude-code", "claude auth login"},
      {"codex", "Codex", "npm install -g @openai/codex", "codex login"},
  };
  // The tool folders first, then our own PATH: where a child would find it.
  const std::string path_value = child_path();
  auto locate = [&](std::string_view name) -> std::optional<std::string> {
    size_t start = 0;
    while (start <= path_value.size()) {
      size_t colon = path_value.find(':', start);
      std::string dir = path_value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::error_code ec;
      if (!dir.empty() && std::filesystem::is_regular_file(std::filesystem::path(dir) / name, ec))
        return (std::filesystem::path(dir) / name).string();
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return std::nullopt;
  };
  std::vector<CliTool> out;
  for (const auto& r : kRows) {
    CliTool t{.id = r.id, .name = r.name, .install = r.install, .sign_in = r.sign_in};
    if (auto path = locate(r.id)) {
      t.found = true;
      t.version = tool_version(*path);
      if (auto s = coding_setup::sign_in_state(r.id, *path, path_value)) {
        t.signed_in = s->signed_in;
        t.plan = s->plan;
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace coding
