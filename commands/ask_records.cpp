// The ask road's records in their JSON forms and the small fixed rules its
// steps share.
#include "commands/ask_records.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "loops/tasks_json.h"
#include "memory/memory_search.h"
#include "memory/prompt_lines.h"
#include "storage/remote_memory/remote_memory.h"

namespace commands {

using ordered_json = nlohmann::ordered_json;

namespace {

// Characters that break a line or steer its direction: none belongs in a name.
bool breaks_a_name(int32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || text::is_white_space(c);
}

}  // namespace

std::string attachment_name(std::string_view given) {
  const std::string clean = text::sanitize_utf8(given);
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < clean.size();) {
    const size_t start = i;
    const int32_t c = text::decode_next(clean, i);
    if (breaks_a_name(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(clean, start, i - start);
  }
  return text::shortened(out, kAttachmentNameChars);
}

Result<ChatAttachment> read_value(const json& v, ChatAttachment*) {
  if (v.is_array()) {
    if (v.size() < 2)
      return fail("invalid length {}, expected fewer elements in array than struct ChatAttachment has (2)", v.size());
    if (v.size() > 2) return fail("invalid length {}, expected struct ChatAttachment with 2 elements", v.size());
    ChatAttachment a;
    a.name = attachment_name(TRY(read_value(v[0], static_cast<std::string*>(nullptr))));
    a.text = TRY(read_value(v[1], static_cast<std::string*>(nullptr)));
    return a;
  }
  TRY(object_of(v, "ChatAttachment"));
  RecordReader r(v);
  ChatAttachment a;
  a.name = attachment_name(TRY(r.field<std::string>("name")));
  a.text = TRY(r.field<std::string>("text"));
  return a;
}

Result<std::vector<ChatAttachment>> read_value(const json& v, std::vector<ChatAttachment>*) {
  if (!v.is_array()) return fail("{}", invalid_type(v, "a sequence"));
  std::vector<ChatAttachment> out;
  for (const auto& item : v) out.push_back(TRY(read_value(item, static_cast<ChatAttachment*>(nullptr))));
  return out;
}

ordered_json task_summary_json(const TaskSummary& summary) {
  ordered_json s;
  s["open_count"] = summary.open_count;
  s["overdue_count"] = summary.overdue_count;
  s["tasks"] = ordered_json::array();
  for (const auto& t : summary.tasks) s["tasks"].push_back(tasks::task_json(t));
  return s;
}

ordered_json chat_reply_json(const ChatReply& reply) {
  ordered_json o;
  o["kind"] = reply.kind;
  if (reply.summary) {
    o["summary"] = task_summary_json(*reply.summary);
  } else {
    o["summary"] = nullptr;
  }
  o["answer"] = jsonx::or_null(reply.answer);
  o["sources"] = ordered_json::array();
  for (const auto& s : reply.sources) o["sources"].push_back(storage::answer_source_json(s));
  return o;
}

ordered_json ask_response_json(const AskResponse& response) {
  ordered_json o;
  o["answer"] = response.answer;
  o["sources"] = ordered_json::array();
  for (const auto& e : response.sources) o["sources"].push_back(storage::event_json(e));
  o["model"] = response.model;
  return o;
}

namespace {
// The text from its first character that is not white space.
std::string_view without_leading_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (!text::is_white_space(text::decode_next(s, i))) return s.substr(at);
  }
  return {};
}
}  // namespace

std::string strip_today_prefix(std::string_view question) {
  std::string_view t = without_leading_space(question);
  if (t.size() < 10 || !t.starts_with("(Today is ")) return std::string(question);
  size_t close = t.find(')', 10);
  if (close == std::string_view::npos) return std::string(question);
  return std::string(without_leading_space(t.substr(close + 1)));
}

size_t env_count(const char* name, size_t fallback) {
  const char* raw = std::getenv(name);
  if (!raw) return fallback;
  std::string_view v(raw);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 18) return fallback;
  size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n == 0 ? fallback : n;
}

std::string cap_text(std::string_view text) {
  constexpr size_t kCap = 150000;
  if (text::char_count(text) <= kCap) return std::string(text);
  return text::first_chars(text, kCap) + "\n[... the rest is not shown]";
}

std::string chat_turn_text(const ChatReply& reply) {
  if (!reply.summary) return reply.answer.value_or("");
  const TaskSummary& s = *reply.summary;
  std::string text;
  if (reply.answer) text = *reply.answer;
  else if (s.open_count == 0) text = "Nothing is open right now.";
  else if (s.overdue_count == 0) text = fmt::format("{} open:", s.open_count);
  else text = fmt::format("{} open, {} overdue:", s.open_count, s.overdue_count);
  for (const auto& t : s.tasks)
    text += fmt::format("\n- {} \u00b7 {}", t.description, t.source_site && !t.source_site->empty() ? *t.source_site : t.source_app_name);
  const auto shown = static_cast<int64_t>(s.tasks.size());
  if (s.open_count > shown) text += fmt::format("\nAnd {} more in Loops.", s.open_count - shown);
  return text;
}

std::string exchange_line(const storage::Exchange& exchange) {
  return fmt::format("user asked {}, Nimbo answered {}", exchange.question, text::cut_bytes(exchange.answer, 200));
}

namespace {
bool in(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}
}  // namespace

bool is_task_lookup_word(std::string_view w) {
  return w.size() > 2 && !in(w, {"the", "any", "task", "list", "tasks", "listed"});
}

bool is_routing_topic_word(std::string_view w) {
  return w.size() > 3 && !in(w, {"what", "with", "have", "this", "that", "task", "ready", "where", "stand", "about",
                                 "tasks", "status"});
}

bool is_task_match_word(std::string_view w) { return w.size() > 2 && !in(w, {"the", "one", "task", "that", "this"}); }

bool mentions_any(std::string_view text, const std::vector<std::string_view>& words) {
  const std::string lower = text::to_lower(text);
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

bool asks_for_all(std::string_view text) {
  const std::string lower = text::to_lower(text);
  return mentions_any(lower, {"both", " all ", "all of", "every", "those", "them"}) || lower.ends_with(" all") ||
         lower.starts_with("all ");
}

bool is_noise_message(const storage::IncomingMessage& row) {
  const std::string lower = text::to_lower(row.text);
  if (mentions_any(lower, {"dear customer", "thank you for shopping", "digital bill", "your bill of", "otp",
                           "verification code", "do not share", "unsubscribe", "limited time offer",
                           "this site has been updated in the background", "use code", "flat off"}))
    return true;
  if (!row.sender) return false;
  const auto digits = std::count_if(row.sender->begin(), row.sender->end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits >= 5 && mentions_any(lower, {"order", "delivery", "payment", "recharge"});
}

std::optional<storage::Event> source_for_hit(const storage::Storage& db, const memory_search::MemoryHit& hit) {
  if (const auto* e = std::get_if<memory_search::MemoryHit::Event>(&hit.value)) return *e;
  if (const auto* n = std::get_if<memory_search::MemoryHit::Note>(&hit.value)) {
    if (n->kind == "smem") return remote_memory_source(*n, std::nullopt);
    if (n->kind == "smdoc") return remote_memory_source(*n, storage::supermemory_part_url(db, n->ref_id));
  }
  return std::nullopt;
}

std::string open_loops_block(const storage::Storage& db) {
  std::vector<storage::Task> open;
  try {
    for (auto& t : storage::list_tasks(db))
      if (t.status == "open") open.push_back(std::move(t));
  } catch (const std::exception&) {
    return "";
  }
  if (open.empty()) return "";
  std::string lines = open_loop_line(open, 12);
  if (open.size() > 12) lines += fmt::format("\n(and {} more)", open.size() - 12);
  return fmt::format("OPEN LOOPS (ids in brackets):\n{}\n\n", lines);
}

}  // namespace commands
