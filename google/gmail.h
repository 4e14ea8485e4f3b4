#pragma once
// Gmail: one message read into a plain record, the Gmail step of the sync
// pass, the assistant's live readers, and the name and sign-in-code
// look-ups.
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/google/google.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace google_sync {

struct Mail {
  std::string id;
  std::string thread_id;
  std::string subject;
  std::string sender_name;
  std::string sender_address;
  std::string to;
  std::vector<std::string> labels;
  std::string body;
  int64_t time = 0;
  bool from_me = false;
};

std::optional<Mail> parse_mail(const nlohmann::json& message, std::string_view account);
std::optional<std::string> find_part(const nlohmann::json& part, std::string_view mime);
std::string html_to_text(std::string_view html);
std::string header_value(const nlohmann::json& message, std::string_view name);
// (display name, lower-case address).
std::pair<std::string, std::string> parse_address(std::string_view value);

// The store's content hash of a text.
std::string content_hash(std::string_view text);

// The Gmail step; `still_current` is asked before every store write (a
// disconnect that forgets the mirror ends the pass there).
Result<std::string> sync_gmail(const storage::Storage& db, std::string_view account);

// The Gmail web link of a thread: in the given account's mailbox
// ("/mail/u/?authuser=…"), or the first signed-in one when the account is
// empty.
std::string gmail_link(std::string_view account, std::string_view thread_id);

Result<std::vector<Mail>> gmail_read(const storage::Storage& db, std::string_view query, int64_t max);
// What a Gmail read answers while Google is not connected.
inline constexpr const char* kNotConnected = "Google isn't connected on this computer";

// The message ids of a messages.list reply, in its order.
std::vector<std::string> message_ids(const nlohmann::json& reply);
// Runs fn over every item at once, one thread each; results in item order.
template <class T, class F>
std::vector<std::optional<T>> all_at_once(const std::vector<std::string>& items, F fn) {
  std::vector<std::future<std::optional<T>>> futures;
  for (const auto& item : items) futures.push_back(std::async(std::launch::async, fn, item));
  std::vector<std::optional<T>> out;
  for (auto& f : futures) out.push_back(f.get());
  return out;
}
std::vector<storage::google::NamedPerson> gmail_people_named(const storage::Storage& db, std::string_view name);
std::optional<std::string> find_sign_in_code(const storage::Storage& db, std::string_view site, int64_t start_ms);

// The Gmail API root ("/gmail/v1/users/me" on the Gmail host).
std::string gmail_root();

}  // namespace google_sync
