// The action card record, its JSON form and the in-memory card list.
#include "core/action_cards.h"

#include <algorithm>
#include <mutex>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/uuid.h"

namespace actions {
namespace {

std::mutex& list_mutex() {
  static std::mutex m;
  return m;
}

std::vector<PendingAction>& list() {
  static std::vector<PendingAction> cards;
  return cards;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(const PendingAction&)>& changed_hook() {
  static std::function<void(const PendingAction&)> f;
  return f;
}

void card_changed(const PendingAction& card) {
  std::function<void(const PendingAction&)> f;
  {
    std::lock_guard lock(hook_mutex());
    f = changed_hook();
  }
  if (f) f(card);
}

nlohmann::json opt_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

bool read_opt_text(const nlohmann::json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

nlohmann::ordered_json card_json(const PendingAction& card) {
  nlohmann::ordered_json j;
  j["id"] = card.id;
  j["session_id"] = opt_text(card.session_id);
  j["kind"] = card.kind;
  j["title"] = card.title;
  j["preview"] = card.preview;
  j["payload"] = card.payload;
  j["created_at"] = card.created_at;
  j["state"] = card.state;
  j["result"] = opt_text(card.result);
  j["link"] = opt_text(card.link);
  j["unasked"] = card.unasked;
  j["revision"] = card.revision;
  return j;
}

std::optional<PendingAction> read_card(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  PendingAction c;
  if (!text("id", c.id) || !text("kind", c.kind) || !text("title", c.title) || !text("preview", c.preview) ||
      !text("state", c.state))
    return std::nullopt;
  auto payload = v.find("payload");
  auto created = v.find("created_at");
  if (payload == v.end() || created == v.end() || !created->is_number_integer()) return std::nullopt;
  c.payload = *payload;
  c.created_at = created->get<int64_t>();
  if (!read_opt_text(v, "session_id", c.session_id) || !read_opt_text(v, "result", c.result) ||
      !read_opt_text(v, "link", c.link))
    return std::nullopt;
  if (auto it = v.find("unasked"); it != v.end()) {
    if (!it->is_boolean()) return std::nullopt;
    c.unasked = it->get<bool>();
  }
  // Stored copies from before revisions read 0.
  if (auto it = v.find("revision"); it != v.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    c.revision = it->get<int64_t>();
  }
  return c;
}

std::optional<PendingAction> read_card(std::string_view text) {
  // The strict reader refuses a key given twice.
  auto parsed = jsonx::parse_strict(text);
  if (!parsed) return std::nullopt;
  return read_card(*parsed);
}

void remember_card(PendingAction card) {
  std::lock_guard lock(list_mutex());
  auto& cards = list();
  cards.push_back(std::move(card));
  // Oldest first, but a running card stays: its outcome must land.
  size_t excess = cards.size() > kMaxCards ? cards.size() - kMaxCards : 0;
  if (excess == 0) return;
  std::erase_if(cards, [&excess](const PendingAction& c) {
    if (excess == 0 || c.state == "running") return false;
    --excess;
    return true;
  });
}

void replace_proposed(PendingAction card) {
  std::optional<PendingAction> changed;
  {
    std::lock_guard lock(list_mutex());
    for (auto& held : list())
      if (held.id == card.id && held.state == "proposed") {
        card.revision = held.revision + 1;
        held = std::move(card);
        changed = held;
        break;
      }
  }
  if (changed) card_changed(*changed);
}

void cancel_pending_of(shell::App& app, std::string_view id) {
  std::optional<PendingAction> changed;
  {
    std::lock_guard lock(list_mutex());
    for (auto& held : list())
      if (held.id == id && held.state == "proposed") {
        held.state = "cancelled";
        changed = held;
        break;
      }
  }
  if (changed) (void)app.emit_ordered("action-changed", card_json(*changed));
}

std::optional<PendingAction> cancel_card(std::string_view id) {
  std::lock_guard lock(list_mutex());
  for (auto& held : list())
    if (held.id == id && (held.state == "proposed" || held.state == "failed")) {
      held.state = "cancelled";
      return held;
    }
  return std::nullopt;
}

std::vector<PendingAction> bring_back_and_list(const std::vector<nlohmann::json>& stored, std::string_view session_id) {
  std::lock_guard lock(list_mutex());
  auto& cards = list();
  for (const auto& value : stored) {
    auto c = read_card(value);
    if (!c) continue;
    if (std::any_of(cards.begin(), cards.end(), [&](const PendingAction& held) { return held.id == c->id; })) continue;
    // A run cut short by a restart can be confirmed again.
    if (c->state == "running") c->state = "proposed";
    cards.push_back(std::move(*c));
  }
  std::vector<PendingAction> out;
  for (const auto& held : cards)
    if (held.session_id && *held.session_id == session_id) out.push_back(held);
  return out;
}

std::optional<PendingAction> card(std::string_view id) {
  std::lock_guard lock(list_mutex());
  for (const auto& held : list())
    if (held.id == id) return held;
  return std::nullopt;
}

std::vector<PendingAction> cards_where(const std::function<bool(const PendingAction&)>& keep) {
  std::lock_guard lock(list_mutex());
  std::vector<PendingAction> out;
  for (const auto& held : list())
    if (keep(held)) out.push_back(held);
  return out;
}

void clear_cards_for_tests() {
  std::lock_guard lock(list_mutex());
  list().clear();
}

PendingAction new_card(std::optional<std::string> session_id, std::string_view kind, std::string_view title,
                       std::string_view preview, nlohmann::ordered_json payload, bool unasked) {
  PendingAction c;
  c.id = uuid::v4();
  c.session_id = std::move(session_id);
  c.kind = std::string(kind);
  c.title = std::string(title);
  c.preview = std::string(preview);
  c.payload = std::move(payload);
  c.created_at = vclock::get().now_ms();
  c.state = "proposed";
  c.unasked = unasked;
  return c;
}

PendingAction propose_unasked(std::string_view session_id, std::string_view kind, std::string_view title,
                              std::string_view preview, nlohmann::ordered_json payload) {
  PendingAction c = new_card(std::string(session_id), kind, title, preview, std::move(payload), true);
  remember_card(c);
  return c;
}

void with_card(std::string_view id, const std::function<void(PendingAction*)>& step) {
  std::lock_guard lock(list_mutex());
  for (auto& held : list())
    if (held.id == id) return step(&held);
  step(nullptr);
}

void set_card_changed(std::function<void(const PendingAction&)> changed) {
  std::lock_guard lock(hook_mutex());
  changed_hook() = std::move(changed);
}

}  // namespace actions
