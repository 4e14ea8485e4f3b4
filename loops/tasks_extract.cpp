// One piece of captured text to at most five candidate loops: the request
// hub, and the reader of the model's reply (JSON, else the line format).
#include <fmt/format.h>

#include <array>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/deliberation.h"
#include "loops/tasks.h"
#include "models/openai.h"

namespace tasks {
namespace {

constexpr size_t kMaxChars = 9000;
constexpr size_t kMaxTask = 300;
constexpr size_t kMaxCandidates = 5;

struct JsonTask {
  std::optional<std::string> task, owner, source_line, deadline, due, confidence, reason;
};

// One field by its accepted keys: absent and null read as not given; any
// other type, or two of its keys in one object, make the reply unreadable.
Result<std::optional<std::string>> field(const jsonx::json& obj, std::initializer_list<const char*> keys) {
  std::optional<std::string> out;
  int seen = 0;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it == obj.end()) continue;
    if (++seen > 1) return fail("duplicate field `{}`", *keys.begin());
    if (it->is_null()) continue;
    if (!it->is_string()) return fail("invalid type for `{}`: expected a string", k);
    out = it->get<std::string>();
  }
  return out;
}

Result<JsonTask> read_task(const jsonx::json& v) {
  if (!v.is_object()) return fail("invalid type: expected a task object");
  JsonTask t;
  t.task = TRY(field(v, {"task", "description"}));
  t.owner = TRY(field(v, {"owner", "assigned_to"}));
  t.source_line = TRY(field(v, {"source_line", "source"}));
  t.deadline = TRY(field(v, {"deadline"}));
  t.due = TRY(field(v, {"due"}));
  t.confidence = TRY(field(v, {"confidence"}));
  t.reason = TRY(field(v, {"reason"}));
  return t;
}

Result<std::vector<JsonTask>> read_tasks(std::string_view from_brace) {
  auto doc = TRY(jsonx::parse_strict(from_brace));
  const jsonx::json* list = &doc;
  if (from_brace.front() != '[') {
    if (!doc.is_object()) return fail("invalid type: expected an object");
    auto it = doc.find("tasks");
    if (it == doc.end()) return fail("missing field `tasks`");
    list = &*it;
  }
  if (!list->is_array()) return fail("invalid type: expected a list of tasks");
  std::vector<JsonTask> out;
  for (const auto& v : *list) out.push_back(TRY(read_task(v)));
  return out;
}

bool owner_is_reader(const std::optional<std::string>& owner) {
  if (!owner) return true;
  std::string o = text::to_lower(text::trim(*owner));
  if (o.empty()) return true;
  size_t end = o.find_last_not_of(':');
  if (end == std::string::npos) return false;  // only colons
  o.resize(end + 1);
  static constexpr std::array<std::string_view, 9> kReader = {"i",    "me",     "you",    "user",     "self",
                                                              "reader", "myself", "the user", "the reader"};
  for (auto r : kReader)
    if (o == r) return true;
  return false;
}

bool is_none(std::string_view s) { return text::ascii_iequal(s, "none"); }

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

bool already_kept(const std::vector<ExtractedTask>& kept, std::string_view task) {
  for (const auto& k : kept)
    if (text::ascii_iequal(k.task, task)) return true;
  return false;
}

std::vector<ExtractedTask> from_json(const std::vector<JsonTask>& items, int64_t reference_ms) {
  std::vector<ExtractedTask> kept;
  for (const auto& item : items) {
    if (kept.size() >= kMaxCandidates) break;
    if (!item.task) continue;
    std::string task = openai::plain_dashes(text::trim(*item.task));
    if (task.empty() || text::char_count(task) > kMaxTask || already_kept(kept, task)) continue;
    if (!owner_is_reader(item.owner)) continue;
    ExtractedTask c;
    c.task = std::move(task);
    c.confidence = item.confidence && text::to_lower(*item.confidence) == "high" ? "high" : "low";
    if (item.deadline) {
      std::string d = text::trim(*item.deadline);
      if (!d.empty() && !is_none(d)) c.deadline = d;
    }
    if (item.due) {
      std::string due = text::trim(*item.due);
      if (!is_none(due)) c.deadline_ts = deadline_ts_from_label(due, reference_ms);
    }
    if (!c.deadline_ts && c.deadline) c.deadline_ts = deadline_ts_from_label(*c.deadline, reference_ms);
    c.reason = non_empty(item.reason);
    c.source_line = non_empty(item.source_line);
    kept.push_back(std::move(c));
  }
  return kept;
}

std::vector<ExtractedTask> from_lines(std::string_view reply, int64_t reference_ms) {
  std::string r = text::trim(reply);
  if (r.empty() || r.find("NO_TASK_FOUND") != std::string::npos || r.find("TASK:") == std::string::npos) return {};
  for (std::string_view label : {"DEADLINE:", "CONFIDENCE:", "REASON:"}) {
    r = text::replace_all(std::move(r), fmt::format(", {}", label), fmt::format("\n{}", label));
    r = text::replace_all(std::move(r), fmt::format("; {}", label), fmt::format("\n{}", label));
  }
  std::vector<std::string> blocks;
  size_t start = 0;
  while (start <= r.size()) {
    size_t nl = r.find('\n', start);
    std::string_view raw = std::string_view(r).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = text::trim(raw);
    if (line.starts_with("TASK:")) blocks.emplace_back();
    if (!blocks.empty()) blocks.back() += line + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::vector<ExtractedTask> kept;
  for (const auto& block : blocks) {
    if (kept.size() >= kMaxCandidates) break;
    std::string b = text::trim(block);
    if (b.find("NO_TASK_FOUND") != std::string::npos || b.find("TASK:") == std::string::npos) continue;
    std::optional<std::string> task, deadline, confidence, reason;
    size_t pos = 0;
    while (pos <= b.size()) {
      size_t nl = b.find('\n', pos);
      std::string line = text::trim(std::string_view(b).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
      auto value = [&](std::string_view label) { return text::trim(std::string_view(line).substr(label.size())); };
      if (line.starts_with("TASK:"))
        task = value("TASK:");
      else if (line.starts_with("DEADLINE:"))
        deadline = value("DEADLINE:");
      else if (line.starts_with("CONFIDENCE:"))
        confidence = text::to_lower(value("CONFIDENCE:"));
      else if (line.starts_with("REASON:"))
        reason = value("REASON:");
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    if (!task || task->empty() || text::char_count(*task) > kMaxTask || already_kept(kept, *task)) continue;
    ExtractedTask c;
    c.task = *task;
    c.confidence = confidence == "high" ? "high" : "low";
    if (deadline && !is_none(*deadline)) {
      c.deadline = *deadline;
      c.deadline_ts = deadline_ts_from_label(*deadline, reference_ms);
    }
    c.reason = reason;
    kept.push_back(std::move(c));
  }
  return kept;
}

Result<std::vector<ExtractedTask>> run(std::string_view text, int64_t reference_ms,
                                       const std::function<Result<std::string>(const std::string&)>& ask) {
  if (text::trim(text).empty()) return std::vector<ExtractedTask>{};
  std::string clipped = tail_chars(text, kMaxChars);
  std::string reply = TRY(ask(clipped));
  return parse_extraction_reply(reply, reference_ms);
}

}  // namespace

std::string tail_chars(std::string_view text, size_t max_chars) {
  if (text::char_count(text) <= max_chars) return std::string(text);
  std::string tail = text::last_chars(text, max_chars);
  // Start at a whole line.
  size_t nl = tail.find('\n');
  if (nl != std::string::npos && nl + 1 < tail.size()) tail.erase(0, nl + 1);
  return tail;
}

std::vector<ExtractedTask> parse_extraction_reply(std::string_view reply, int64_t reference_ms) {
  std::string r = text::trim(reply);
  size_t brace = r.find_first_of("{[");
  if (brace != std::string::npos) {
    std::string_view from = std::string_view(r).substr(brace);
    auto items = read_tasks(from);
    if (items) return from_json(*items, reference_ms);
    vlog::info("tasks", "extraction response looked like JSON but failed to parse -- {}: {}", items.error(),
               vlog::content(from));
  }
  return from_lines(reply, reference_ms);
}

Result<std::vector<ExtractedTask>> extract_tasks(std::string_view text, int64_t reference_ms) {
  return run(text, reference_ms, [](const std::string& clipped) { return deliberation::extract_commitments(clipped); });
}

Result<std::vector<ExtractedTask>> extract_mention_task(std::string_view text, int64_t reference_ms) {
  auto found = TRY(run(text, reference_ms, [](const std::string& clipped) {
    return openai::require_reasoning_backend(kMentionPrompt, fmt::format("CONTEXT: {}", clipped), "json", "command");
  }));
  if (found.size() > 1) found.resize(1);
  return found;
}

}  // namespace tasks
