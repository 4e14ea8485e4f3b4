// The conversation slot and the agent socket's small message operations.
#include "voice/conversation_slot.h"

#include "core/text.h"

namespace agent {

using json = nlohmann::json;

namespace {

std::mutex g_slot_mutex;
std::optional<ConversationEntry> g_slot;

// The frame's JSON object, or nothing for binary frames and other text.
std::optional<json> object_of(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}
std::optional<json> object_of(const ServerMessage& m) {
  if (m.binary) return std::nullopt;
  return object_of(m.data);
}

bool member_is(const json& j, const char* key, std::string_view value) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

const std::string* string_member(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool TextQueue::send(std::string text) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(text));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<std::string> TextQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  std::string t = std::move(items_.front());
  items_.pop_front();
  return t;
}

void TextQueue::on_send(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void TextQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool TextQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void register_conversation(ConversationEntry entry) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot && g_slot->outgoing && g_slot->outgoing != entry.outgoing) g_slot->outgoing->close();
  g_slot = std::move(entry);
}

std::optional<ConversationEntry> take_conversation() {
  std::lock_guard lock(g_slot_mutex);
  return std::exchange(g_slot, std::nullopt);
}

bool other_conversation_running(const std::shared_ptr<TextQueue>& outgoing) {
  std::lock_guard lock(g_slot_mutex);
  return g_slot && g_slot->outgoing != outgoing && g_slot->running && g_slot->running->load();
}

void unregister_conversation(const std::shared_ptr<TextQueue>& outgoing) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot && g_slot->outgoing == outgoing) g_slot.reset();
}

bool conversation_active() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot && g_slot->running && g_slot->running->load();
}

bool send_to_conversation(json message) {
  std::lock_guard lock(g_slot_mutex);
  if (!g_slot || !g_slot->running || !g_slot->running->load() || !g_slot->outgoing) return false;
  return g_slot->outgoing->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void queue_text(std::string text) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot && g_slot->outgoing) g_slot->outgoing->send(std::move(text));
}

bool inject_user_message(std::string_view text) {
  return send_to_conversation({{"type", "InjectUserMessage"}, {"content", std::string(text)}});
}

void forget_injection(std::deque<std::string>& queue, std::string_view text) {
  std::erase_if(queue, [&](const std::string& m) { return is_injection_of(m, text); });
}

bool same_words(std::string_view a, std::string_view b) { return text::trim(a) == text::trim(b); }
bool other_words(std::string_view a, std::string_view b) { return !same_words(a, b); }

bool is_injection_of(std::string_view message, std::string_view text) {
  auto j = object_of(message);
  if (!j || !member_is(*j, "type", "InjectUserMessage")) return false;
  const std::string* content = string_member(*j, "content");
  return content && same_words(*content, text);
}

bool is_user_line(const ServerMessage& message) {
  auto j = object_of(message);
  return j && member_is(*j, "type", "ConversationText") && member_is(*j, "role", "user");
}

bool is_other_user_line(const ServerMessage& message, std::string_view text) {
  auto j = object_of(message);
  if (!j || !member_is(*j, "type", "ConversationText") || !member_is(*j, "role", "user")) return false;
  const std::string* content = string_member(*j, "content");
  return content && other_words(*content, text);
}

bool is_audio_done(const ServerMessage& message) {
  auto j = object_of(message);
  return j && member_is(*j, "type", "AgentAudioDone");
}

}  // namespace agent
