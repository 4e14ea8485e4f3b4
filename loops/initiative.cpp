// Ready items as the loop engine writes them (the item, its chat, its card's
// withdrawal, its notice), the initiative's one model call and the small
// text functions the drafts share.
#include "loops/initiative.h"
#include "loops/initiative_inner.h"

#include <time.h>

#include <fmt/format.h>

#include "core/action_cards.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "loops/next_step.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "memory/procedural/procedural.h"
#include "models/openai.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace initiative {
namespace detail {

std::string local_label(int64_t ms, const char* format) {
  time_t secs = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  struct tm local {};
  if (!localtime_r(&secs, &local)) return {};
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, format, &local));
}

std::vector<std::string_view> mail_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string first_word_lower(std::string_view s) { return text::to_lower(first_name(s)); }

bool switched_on(const storage::Storage& store) {
  auto v = store.get_string_setting("nimbo_initiative");
  return !v || *v == "true";
}

}  // namespace detail

namespace {
using namespace detail;

// The first code point of the text through `map`, the rest unchanged.
std::string map_first(std::string_view s, std::string (*map)(std::string_view)) {
  if (s.empty()) return {};
  size_t i = 0;
  text::decode_next(s, i);
  return map(s.substr(0, i)) + std::string(s.substr(i));
}

}  // namespace

// ---- Ready items ----

std::optional<std::string> add_ready(shell::App& app, const storage::Storage& store,
                                     const storage::NewReadyItem& item, std::string_view notice_title,
                                     std::string_view notice_body) {
  const int64_t now = vclock::get().now_ms();
  auto id = storage::insert_ready(store, item, now);
  if (!id) return std::nullopt;
  (void)app.emit("ready-changed");
  if (item.chat_id) notch_info(app, notice_title, notice_body, *item.chat_id, *id);
  vlog::info("initiative", "ready: {} ({})", vlog::content(item.title), item.kind);
  return id;
}

bool ready_later(shell::App& app, const storage::Storage& store, std::string_view id) {
  const int64_t now = vclock::get().now_ms();
  bool changed = storage::set_ready_later(store, id, now + kLaterMs, now);
  (void)app.emit("ready-changed");
  return changed;
}

bool dismiss_ready(shell::App& app, const storage::Storage& store, std::string_view id) {
  const int64_t now = vclock::get().now_ms();
  bool changed = storage::set_ready_state(store, id, storage::ReadyState::Dismissed, now);
  if (auto card = storage::ready_action_id(store, id)) actions::cancel_pending_of(app, *card);
  (void)app.emit("ready-changed");
  return changed;
}

std::string open_item_chat(shell::App& app, const storage::Storage& store, std::string_view title,
                           std::string_view text) {
  const int64_t now = vclock::get().now_ms();
  auto id = storage::open_session(store, "Quillet", "chat", now);
  if (!id) return {};
  storage::close_session(store, *id, now);
  storage::update_session_title(store, *id, title);
  storage::insert_session_turn(store, *id, "nimbo", text);
  (void)app.emit("chats-changed");
  return *id;
}

void notch_info(shell::App& app, std::string_view title, std::string_view body, std::string_view chat_id,
                std::string_view ready_id) {
  notch::NotchNotice n;
  n.kind = "info";
  n.title = std::string(title);
  n.body = std::string(body);
  n.chat_id = std::string(chat_id);
  n.stay_ms = kNoticeStayMs;
  n.ready_id = std::string(ready_id);
  notch::notify(tasks::emitter(app), n);
}

std::optional<nlohmann::json> ask_json(std::string_view system, std::string_view user) {
  auto reply = openai::generate_json(system, user, "initiative_draft");
  if (!reply) {
    vlog::info("initiative", "model: {}", reply.error());
    return std::nullopt;
  }
  return next_step::parse_json_object(*reply);
}

// ---- Text functions ----

std::string reply_text(const nlohmann::json& reply, std::string_view field) {
  if (!reply.is_object()) return {};
  auto it = reply.find(field);
  if (it == reply.end() || !it->is_string()) return {};
  return text::trim(it->get<std::string>());
}

std::string as_sentence(std::string_view s) {
  std::string t = text::trim(s);
  while (!t.empty() && t.back() == '.') t.pop_back();
  if (t.empty()) return {};
  return map_first(t, [](std::string_view c) { return text::to_upper_full(c); }) + ".";
}

std::string as_clause(std::string_view s) {
  std::string t(s);
  while (!t.empty() && t.back() == '.') t.pop_back();
  return map_first(t, [](std::string_view c) { return text::to_lower(c); });
}

std::string first_name(std::string_view name) {
  auto words = text::split_white(name);
  return words.empty() ? std::string(name) : words.front();
}

std::string clock_label(int64_t ms) { return local_label(ms, "%-I:%M %p"); }

std::string when_label(int64_t ms) { return local_label(ms, "%a %-d %b, %-I:%M %p"); }

std::string one_line(std::string_view s, size_t limit) {
  std::string flat(s);
  for (char& c : flat)
    if (c == '\n') c = ' ';
  if (text::char_count(flat) <= limit) return flat;
  return text::first_chars(flat, limit) + "…";
}

std::string reader_block(const storage::Storage& store) {
  std::string name = text::trim(store.get_string_setting("user_name").value_or(""));
  if (name.empty()) name = "(name unknown)";
  return fmt::format("THE READER: {}\n{}", name, procedural::block_for_dictation(store));
}

std::optional<std::string> mail_subject(std::string_view mail) {
  for (auto line : mail_lines(mail)) {
    if (line.size() < 8 || !line.starts_with("Subject:")) continue;
    std::string subject = text::trim(line.substr(8));
    if (subject.empty()) return std::nullopt;
    return subject;
  }
  return std::nullopt;
}

std::optional<std::string> web_url(std::string_view url) {
  if (!url.starts_with("http")) return std::nullopt;
  return std::string(url);
}

std::string link_target(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == ')') out += "%29";
    else out += c;
  }
  return out;
}

}  // namespace initiative
