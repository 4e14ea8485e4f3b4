#pragma once
// The JSON records of the line's back-end endpoints and of the line's
// settings: strict readers (unknown members skipped, a repeated member
// refused by name, the array form accepted) and writers in member order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decode.h"
#include "core/result.h"

namespace line {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A payment card on file (only its public side).
struct Card {
  std::string id;
  std::string brand;
  std::string last4;
  int64_t cap_purchase = 0;
  int64_t cap_month = 0;
  std::string currency;
  std::string added_at;

  static constexpr const char* record_name = "Card";
  static constexpr std::string_view fields[] = {"id", "brand", "last4", "cap_purchase", "cap_month", "currency",
                                                "added_at"};
  static Result<Card> read_record(const json& v);
};

// A site login the line's agent holds.
struct Login {
  std::string site;
  std::string signed_in_at;
  std::optional<std::string> last_used_at;

  static constexpr const char* record_name = "Login";
  static constexpr std::string_view fields[] = {"site", "signed_in_at", "last_used_at"};
  static Result<Login> read_record(const json& v);
};

// What the last cloud copy held.
struct SyncCounts {
  bool profile = false;
  uint64_t people = 0;
  uint64_t loops = 0;
  uint64_t meetings = 0;
  uint64_t notes = 0;
  uint64_t procedures = 0;

  static constexpr const char* record_name = "SyncCounts";
  static constexpr std::string_view fields[] = {"profile", "people", "loops", "meetings", "notes", "procedures"};
  static Result<SyncCounts> read_record(const json& v);
  bool operator==(const SyncCounts&) const = default;
};

// One message of the line's conversation, opened.
struct ThreadMessage {
  std::string id;
  std::string dir;
  std::string text;
  std::string at;

  static constexpr const char* record_name = "ThreadMessage";
  static constexpr std::string_view fields[] = {"id", "dir", "text", "at"};
  static Result<ThreadMessage> read_record(const json& v);
  bool operator==(const ThreadMessage&) const = default;
};

// The status reply of GET /v1/line/status and POST /v1/line/link.
struct StatusWire {
  bool configured = false;
  std::optional<bool> carrier;
  std::string number;
  std::string state;
  std::optional<std::string> code;
  std::optional<std::string> phone_masked;
  std::optional<std::string> linked_at;
  std::optional<int64_t> messages;
  std::optional<bool> mac_online;
  std::optional<std::string> synced_at;
  std::vector<std::string> synced;
  std::vector<Login> logins;
  std::optional<ordered_json> task;  // as sent, key order kept
  std::optional<std::string> agent_email;
  std::vector<Card> cards;

  static constexpr const char* record_name = "Wire";
  static constexpr std::string_view fields[] = {"configured", "carrier", "number", "state", "code",
                                                "phone_masked", "linked_at", "messages", "mac_online", "synced_at",
                                                "synced", "logins", "task", "agent_email", "cards"};
  static Result<StatusWire> read_record(const json& v);
};

// A purchase receipt as the back end keeps it: the sealed part holds
// merchant, summary and order id.
struct WireReceipt {
  int64_t amount_minor = 0;
  std::string currency;
  std::string blob;
  std::string at;

  static constexpr const char* record_name = "WireReceipt";
  static constexpr std::string_view fields[] = {"amount_minor", "currency", "blob", "at"};
  static Result<WireReceipt> read_record(const json& v);
};

// One task of GET /v1/line/tasks.
struct TaskWire {
  std::string id;
  std::string state;
  std::string title;
  std::optional<std::string> site;
  int64_t step = 0;
  ordered_json steps = ordered_json::array();  // as sent
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> outcome;
  int64_t pages = 0;
  std::optional<WireReceipt> receipt;

  static constexpr const char* record_name = "Wire";
  static constexpr std::string_view fields[] = {"id", "state", "title", "site", "step", "steps",
                                                "started_at", "ended_at", "outcome", "pages", "receipt"};
  static Result<TaskWire> read_record(const json& v);
};

struct TaskListBody {
  std::vector<TaskWire> tasks;

  static constexpr const char* record_name = "Body";
  static constexpr std::string_view fields[] = {"tasks"};
  static Result<TaskListBody> read_record(const json& v);
};

// A receipt as the pages get it: the wire's amount, currency and time with
// the opened sealed part.
struct PageReceipt {
  int64_t amount_minor = 0;
  std::string currency;
  std::string at;
  std::string merchant;
  std::string summary;
  std::optional<std::string> order_id;
};

// One row of GET /v1/line/thread; `blob` is the sealed message.
struct ThreadRow {
  std::string id;
  std::string dir;
  std::string blob;
  std::string at;

  static constexpr const char* record_name = "Row";
  static constexpr std::string_view fields[] = {"id", "dir", "blob", "at"};
  static Result<ThreadRow> read_record(const json& v);
};

struct ThreadBody {
  std::vector<ThreadRow> messages;

  static constexpr const char* record_name = "Body";
  static constexpr std::string_view fields[] = {"messages"};
  static Result<ThreadBody> read_record(const json& v);
};

// One row of GET /v1/line/pages: a page the line's agent read.
struct PageRow {
  std::string site;
  int64_t chars = 0;
  std::string at;

  static constexpr const char* record_name = "Row";
  static constexpr std::string_view fields[] = {"site", "chars", "at"};
  static Result<PageRow> read_record(const json& v);
};

struct PagesBody {
  std::vector<PageRow> pages;

  static constexpr const char* record_name = "Body";
  static constexpr std::string_view fields[] = {"pages"};
  static Result<PagesBody> read_record(const json& v);
};

// Reads one record from a reply body or a setting's text. The failure is
// the reader's message alone ("missing field `state`", "duplicate field
// `at`", "invalid type: ..., expected struct Card"); callers of the back
// end wrap it as "could not read the server's answer: {}".
template <commands::Record T>
Result<T> read_record_text(std::string_view text);

// The readers this module has.
extern template Result<Card> read_record_text<Card>(std::string_view);
extern template Result<Login> read_record_text<Login>(std::string_view);
extern template Result<SyncCounts> read_record_text<SyncCounts>(std::string_view);
extern template Result<ThreadMessage> read_record_text<ThreadMessage>(std::string_view);
extern template Result<StatusWire> read_record_text<StatusWire>(std::string_view);
extern template Result<WireReceipt> read_record_text<WireReceipt>(std::string_view);
extern template Result<TaskWire> read_record_text<TaskWire>(std::string_view);
extern template Result<TaskListBody> read_record_text<TaskListBody>(std::string_view);
extern template Result<ThreadRow> read_record_text<ThreadRow>(std::string_view);
extern template Result<ThreadBody> read_record_text<ThreadBody>(std::string_view);
extern template Result<PageRow> read_record_text<PageRow>(std::string_view);
extern template Result<PagesBody> read_record_text<PagesBody>(std::string_view);

// A list of thread messages as `line_thread` keeps it.
Result<std::vector<ThreadMessage>> read_thread_text(std::string_view text);

// Writers: every member in table order, an absent one as null.
ordered_json to_json(const Card& c);
ordered_json to_json(const Login& l);
ordered_json to_json(const SyncCounts& c);
ordered_json to_json(const ThreadMessage& m);
ordered_json to_json(const PageReceipt& r);
// The page form of a task: the wire's members unchanged but the receipt,
// which is the opened one (null when there is none).
ordered_json to_page_json(const TaskWire& t, const std::optional<PageReceipt>& receipt);

}  // namespace line
