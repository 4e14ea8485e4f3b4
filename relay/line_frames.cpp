// The relay socket's frames: the requests answered from this computer
// (each on the blocking pool, answered with the request's id), the notices
// that start a pull or store the line's task, and the frames handed on to
// the agents, the coding jobs and the agents' browser.
#include "relay/line_frames.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/rt_blocking.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/features_access.h"
#include "relay/line.h"
#include "relay/line_pull.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace line {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr size_t kAskLimit = 1400;

// A string member, or the empty text when it is missing or not a string.
std::string str(const ordered_json& frame, const char* key) {
  auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An "args"/"ask" member: taken unchanged, {} when missing.
json object_member(const ordered_json& frame, const char* key) {
  auto it = frame.find(key);
  return it == frame.end() ? json::object() : json(*it);
}

// A signed 64-bit integer member; anything else reads as 0.
int64_t int_member(const ordered_json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(it->get<uint64_t>());
  return 0;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

struct Sources {
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<const vector_store::VectorStore> vectors;
  const vector_store::VectorStore& need_vectors() const {
    // Before start-up has opened the index the work does not complete.
    if (!vectors) throw std::runtime_error("the memory index is not open yet");
    return *vectors;
  }
};

using Work = std::function<std::string(const Sources&)>;

// Runs the work on the blocking pool and answers once with the request's
// id, whatever happens to the work.
void answer(shell::App& app, std::string id, size_t limit, Work work,
            std::function<void(const std::string& error)> on_not_run = {}) {
  Sources sources;
  if (auto db = app.state<storage::Storage>()) sources.db = *db;
  if (auto h = hooks(); h.vectors) sources.vectors = h.vectors(app);
  rt::spawn(
      [](std::string id, size_t limit, Work work, Sources sources,
         std::function<void(const std::string&)> on_not_run) -> rt::Task<void> {
        std::string text;
        try {
          if (!sources.db) throw std::runtime_error("the store is not open");
          auto run = [work = std::move(work), sources] { return work(sources); };
          text = co_await rt::on_blocking(std::move(run));
        } catch (const std::exception& e) {
          text.clear();
          if (on_not_run) on_not_run(e.what());
        } catch (...) {
          text.clear();
          if (on_not_run) on_not_run("unknown failure");
        }
        // The answer is built from the memory: what it quotes of captures
        // leaves the machine scrubbed, and the ledger shows what was sent.
        text = scrub::scrub_outgoing(text);
        if (limit && text::char_count(text) > limit) text = text::first_chars(text, limit);
        http::Egress shown = backend::shown("line_answer", text);
        send(json{{"type", "answer"}, {"id", std::move(id)}, {"text", std::move(text)}}, std::move(shown));
      }(std::move(id), limit, std::move(work), std::move(sources), std::move(on_not_run)),
      "line answer");
}

template <class F>
std::string call_or_empty(const F& f, auto&&... args) {
  if (!f) return {};
  return f(std::forward<decltype(args)>(args)...);
}

void on_ask(shell::App& app, const ordered_json& frame) {
  auto id = str(frame, "id");
  auto question = str(frame, "question");
  if (id.empty() || blank(question)) return;
  answer(
      app, std::move(id), kAskLimit,
      [question](const Sources& s) -> std::string {
        const auto h = hooks();
        if (!h.ask) throw std::runtime_error("asking is not available");
        auto reply = h.ask(*s.db, s.need_vectors(), question, vclock::get().now_ms());
        if (!reply) {
          vlog::info("line", "ask failed: {}", reply.error());
          return {};
        }
        return imessage_text(h.tidy_markdown ? h.tidy_markdown(*reply) : *reply);
      },
      [](const std::string& error) { vlog::info("line", "ask failed: {}", fmt::format("ask did not run: {}", error)); });
}

void on_task(shell::App& app, const ordered_json& frame) {
  auto it = frame.find("task");
  if (it == frame.end()) return;
  const ordered_json value = *it;
  if (auto db = app.state<storage::Storage>()) (*db)->set_string_setting("line_task", jsonx::dump(value));
  (void)app.emit_ordered("line-task-changed", value);
  pull_pages(app);
}

using Handler = std::function<void(shell::App&, const ordered_json&)>;

const std::vector<std::pair<std::string_view, Handler>>& handlers() {
  static const std::vector<std::pair<std::string_view, Handler>> table = {
      {"ask", on_ask},
      {"recall",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id"), query = str(f, "query");
         if (id.empty() || blank(query)) return;
         answer(app, std::move(id), 6000, [query](const Sources& s) {
           return call_or_empty(hooks().recall, *s.db, s.need_vectors(), query);
         });
       }},
      {"recall_read",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id"), ref = str(f, "ref");
         if (id.empty() || blank(ref)) return;
         answer(app, std::move(id), 8000, [ref](const Sources& s) {
           storage::mark_usage(*s.db, "agent_recall");
           return call_or_empty(hooks().read_memory, *s.db, ref);
         });
       }},
      {"google",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id"), name = str(f, "app");
         if (id.empty() || name.empty()) return;
         answer(app, std::move(id), 12000, [name, args = object_member(f, "args")](const Sources& s) {
           return call_or_empty(hooks().google, *s.db, s.need_vectors(), name, args);
         });
       }},
      {"edits",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id"), tool = str(f, "tool");
         if (id.empty() || tool.empty()) return;
         answer(app, std::move(id), 0, [tool, args = object_member(f, "args")](const Sources& s) {
           return call_or_empty(hooks().edits, *s.db, tool, args);
         });
       }},
      {"connector",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id");
         if (id.empty()) return;
         answer(app, std::move(id), 0, [&app, ask = object_member(f, "ask")](const Sources& s) {
           std::string out = call_or_empty(hooks().connector, *s.db, ask);
           if (out == "kept" || out.starts_with("NEEDS_SIGN_IN")) (void)app.emit("connectors-changed", nullptr);
           return out;
         });
       }},
      {"mail_code",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id"), site = str(f, "site");
         if (id.empty() || site.empty()) return;
         answer(app, std::move(id), 0, [site, since = int_member(f, "since")](const Sources& s) {
           auto h = hooks();
           return h.mail_code ? h.mail_code(*s.db, site, since).value_or("") : std::string();
         });
       }},
      {"access",
       [](shell::App& app, const ordered_json& f) {
         auto id = str(f, "id");
         if (id.empty()) return;
         answer(app, std::move(id), 0, [](const Sources& s) { return features::access_summary(*s.db); });
       }},
      {"task", on_task},
      {"ping", [](shell::App&, const ordered_json&) { send(json{{"type", "pong"}}); }},
      {"thread_changed", [](shell::App& app, const ordered_json&) { pull_thread(app); }},
      {"agent",
       [](shell::App& app, const ordered_json& f) {
         if (hooks().agents_on_frame) hooks().agents_on_frame(app, json(f));
       }},
      {"agent_event",
       [](shell::App& app, const ordered_json&) {
         if (hooks().agents_pull_events) hooks().agents_pull_events(app);
       }},
      {"browser_open",
       [](shell::App& app, const ordered_json& f) {
         auto it = f.find("agent_id");
         if (it == f.end() || !it->is_string()) return;
         if (hooks().browser_open) hooks().browser_open(app, it->get<std::string>());
       }},
      {"browser_close",
       [](shell::App&, const ordered_json& f) {
         auto it = f.find("agent_id");
         if (it == f.end() || !it->is_string()) return;
         if (hooks().browser_close) hooks().browser_close(it->get<std::string>());
       }},
  };
  return table;
}

bool is_coding_frame(std::string_view type) {
  return type == "code_start" || type == "code_push" || type == "code_stop" || type == "code_discard";
}

// The text up to its end with trailing white space removed.
std::string trim_end(std::string_view s) {
  const std::string t = text::trim(s);
  if (t.empty()) return {};
  return std::string(s.substr(0, s.find(t) + t.size()));
}

void erase_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// One non-empty line of an answer as plain text.
std::string plain_line(std::string t) {
  size_t hashes = t.find_first_not_of('#');
  t = text::trim(hashes == std::string::npos ? std::string_view() : std::string_view(t).substr(hashes));
  if (t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* "))) t = "\u2022 " + t.substr(2);
  erase_all(t, "**");
  erase_all(t, "__");
  erase_all(t, "`");
  std::string out;
  int depth = 0;
  for (char c : t) {
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return trim_end(out);
}

}  // namespace

void handle_frame(shell::App& app, std::string_view text) {
  try {
    auto frame = jsonx::parse_strict_ordered(text);
    if (!frame || !frame->is_object()) return;
    auto type = frame->find("type");
    if (type == frame->end() || !type->is_string()) return;
    const std::string name = type->get<std::string>();
    if (is_coding_frame(name)) {
      if (hooks().coding_on_frame) hooks().coding_on_frame(app, json(*frame));
      return;
    }
    for (const auto& [key, handler] : handlers())
      if (key == name) return handler(app, *frame);
  } catch (const std::exception& e) {
    // A bad frame never ends the connection.
    vlog::info("line", "a frame could not be handled: {}", e.what());
  }
}

std::string imessage_text(std::string_view markdown) {
  std::string out;
  size_t start = 0;
  while (start <= markdown.size()) {
    size_t end = markdown.find('\n', start);
    std::string_view line = markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string t = text::trim(line);
    if (t.empty()) {
      if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    } else {
      out += plain_line(t);
      out += '\n';
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out = text::trim(out);
  if (text::char_count(out) > kAskLimit) out = text::first_chars(out, kAskLimit - 1) + "\u2026";
  return out;
}

namespace {
struct CloudService {
  std::string_view id;
  std::string_view label;
};
constexpr CloudService kCloudServices[] = {{"claude-cloud", "Claude Code in the cloud"},
                                           {"codex-cloud", "Codex cloud"},
                                           {"copilot", "GitHub Copilot"},
                                           {"cursor", "Cursor"}};
}  // namespace

std::string coding_access(const storage::Storage& db) {
  const auto h = hooks();
  if (auto setup = h.coding_setup ? h.coding_setup(db) : std::nullopt;
      setup && setup->where == "cloud" && setup->cloud && !setup->repos.empty()) {
    for (const auto& s : kCloudServices)
      if (s.id == *setup->cloud)
        return fmt::format(
            "Cloud coding: {} (tool \"{}\") on these GitHub repositories: {}. The work comes back as a pull request "
            "the person reviews and merges; Nimbo never merges.",
            s.label, s.id, fmt::join(setup->repos, ", "));
  }
  std::vector<std::string> tools;
  if (cli_installed("claude")) tools.emplace_back("Claude Code");
  if (cli_installed("codex")) tools.emplace_back("Codex");
  std::vector<std::string> folders;
  if (h.coding_folders)
    for (const auto& f : h.coding_folders(db)) {
      const int64_t changed = h.uncommitted_count ? h.uncommitted_count(f.path) : 0;
      folders.push_back(changed > 0 ? fmt::format("{} ({}, {} file(s) changed and not committed)", f.name, f.path, changed)
                                    : fmt::format("{} ({})", f.name, f.path));
    }
  if (tools.empty() || folders.empty())
    return "Coding: not set up on this computer yet. When the person asks for a code change, still start the coding "
           "job: the app shows them how to connect a coding tool first, and nothing runs until they finish. Never "
           "tell them to find a setting.";
  return fmt::format(
      "Coding: {} on this computer, with code; folders you may work in: {}. A coding job starts from the folder's "
      "last commit: changes not committed are not in it, so when a folder has some, say so before starting a job "
      "that touches the same part.",
      fmt::join(tools, " and "), fmt::join(folders, ", "));
}

bool cli_installed(std::string_view command) {
  auto h = hooks();
  if (!h.tool_dirs || command.empty() || command.find('/') != std::string_view::npos) return false;
  for (const auto& dir : h.tool_dirs()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(dir) / command, ec)) return true;
  }
  return false;
}

}  // namespace line
