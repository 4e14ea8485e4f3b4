#pragma once
// The running voice conversation as other code sees it: its registration
// (running flag and outgoing text queue), sending into it, and the small
// tests the loop applies to messages on the agent socket.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/websocket.h"

namespace agent {

// A frame that came from the agent service.
using ServerMessage = ws::Message;

// Unbounded queue of complete JSON texts for the socket; many senders, one
// receiver. Sends fail once the receiver has closed it.
class TextQueue {
 public:
  bool send(std::string text);
  std::optional<std::string> try_receive();
  // Called (outside the lock) after every successful send.
  void on_send(std::function<void()> wake);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> items_;
  std::function<void()> wake_;
  bool closed_ = false;
};

struct ConversationEntry {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<TextQueue> outgoing;
};

// Replaces the registered conversation; a previous entry's queue closes,
// its running flag is left as it was.
void register_conversation(ConversationEntry entry);
// Drops the entry when it is still this one (by its queue).
void unregister_conversation(const std::shared_ptr<TextQueue>& outgoing);

// Takes the entry out; the slot becomes empty.
std::optional<ConversationEntry> take_conversation();
// True when the slot holds a running entry other than the one with that
// queue (a newer conversation).
bool other_conversation_running(const std::shared_ptr<TextQueue>& outgoing);

bool conversation_active();
// Compact JSON on the running conversation's queue; false when none runs
// or its loop is gone.
bool send_to_conversation(nlohmann::json message);
// Queues an already-serialised message; dropped when nothing is registered.
void queue_text(std::string text);

// InjectUserMessage with that content, as if the user had said it.
bool inject_user_message(std::string_view text);
// Removes every InjectUserMessage of that text, keeping the rest in order.
void forget_injection(std::deque<std::string>& queue, std::string_view text);

bool same_words(std::string_view a, std::string_view b);
bool other_words(std::string_view a, std::string_view b);

bool is_injection_of(std::string_view message, std::string_view text);
bool is_other_user_line(const ServerMessage& message, std::string_view text);
bool is_audio_done(const ServerMessage& message);
bool is_user_line(const ServerMessage& message);

}  // namespace agent
