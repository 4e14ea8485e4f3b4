#pragma once
// The mail store: mail items the triage filed and their life cycle, the
// record of later mails compared with an item, the senders the user asked
// never to surface again, the noise cache of mails the triage dropped, and
// the labelled examples of the shadow classifier. Also the text fingerprint
// that other stores keep beside their events.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {

class Storage;

// ---- Records ----

// One filed mail. States: "pending", "seen", "kept", "remind_pending",
// "resolved", "promoted", "dismissed", "archived".
struct MailItem {
  std::string id;
  bool from_person = false;
  std::string app_name;
  std::optional<std::string> account_id;
  std::string category;
  std::string sender;
  std::string summary;
  std::string raw_excerpt;
  int64_t created_at = 0;
  std::optional<int64_t> seen_at;
  std::string state;
  std::optional<int64_t> remind_at;
  std::optional<int64_t> resolved_at;
  std::optional<std::string> resolved_reason;
  std::optional<std::string> promoted_task_id;
  std::optional<int64_t> event_ts;
  std::optional<std::string> site;
};

// The window pages' form of an item, fields in their fixed order.
nlohmann::ordered_json mail_item_json(const MailItem& item);

// A mail the triage kept, to be filed.
struct NewMailItem {
  int64_t source_event_id = 0;
  std::string app_name;
  std::string category;
  std::string sender;
  std::string summary;
  std::string raw_excerpt;
  int64_t created_at = 0;
  std::optional<std::string> watch_sender;
  std::optional<std::string> watch_topic;
  std::optional<int64_t> event_ts;
  std::optional<std::string> account_id;
  std::optional<std::string> site;
};

// A captured mail row of the classifier job; only the sender is read here.
struct MailCandidate {
  std::string sender;
  std::string text;
  int64_t event_id = 0;
};

// An incoming message whose sender and text never became a mail item.
struct UnkeptMailRow {
  int64_t source_event_id = 0;
  std::string app_name;
  std::string conversation_title;
  std::string conversation_url;  // empty when the thread has none
  bool filed_as_mail = false;    // the thread's mail mark
  std::string sender;
  std::string text;
  int64_t ts_utc = 0;
};

// ---- Mail items ----

// Files the mail as a pending item; none when an item of the three days
// before its created_at (not dismissed, archived or resolved) has the same
// sender and a similar summary. Fails with "failed to prepare mail-item
// dedup scan", "failed to scan recent mail items" or "failed to insert mail
// item".
Result<std::optional<std::string>> insert_mail_item(const Storage& store, const NewMailItem& item);

// None when there is no such item, or on a database error.
std::optional<MailItem> get_mail_item(const Storage& store, std::string_view id);

// The items in any of the states, newest created_at first; no states, no
// items. Fails with "failed to prepare mail item list query" or "failed to
// run mail item list query".
Result<std::vector<MailItem>> list_mail_items(const Storage& store, const std::vector<std::string>& states);

// Sets the state, from any state. A text that is not one of the eight
// states is refused with "Unknown state."; a database error fails with
// "failed to set mail item state".
Result<void> set_mail_item_state(const Storage& store, std::string_view id, std::string_view state);

// Pending items become "seen", their seen_at set once to now; others stay.
// Fails with "failed to mark mail item seen" or "failed to advance mail
// item to seen" (the ids before the failing one stay marked).
Result<void> mark_mail_items_seen(const Storage& store, const std::vector<std::string>& ids, int64_t now);

// Puts the item off: "remind_pending" with remind_at. Fails with "failed to
// set mail item reminder".
Result<void> set_mail_item_remind_at(const Storage& store, std::string_view id, int64_t remind_at);

// Marks an open item settled by a later mail; false when the item is not
// open (dismissed, archived, promoted, resolved) or on a database error.
bool mark_mail_item_resolved(const Storage& store, std::string_view id, int64_t resolved_at, std::string_view reason);

// Whether a human wrote the mail; a database error is dropped.
void set_mail_item_from_person(const Storage& store, std::string_view id, bool from_person);

// Archives the seen items that are due: at their event_ts when they have
// one, else one day after seen_at for "delivery", three for "work", five
// for "billing", never for other categories. The number archived. Fails
// with "failed to prepare retention sweep scan", "failed to scan seen mail
// items" or "failed to archive mail item".
Result<int64_t> sweep_mail_item_retention(const Storage& store, int64_t now);

// Open security, billing and work items that a later mail from the sender
// could settle: (id, watch topic, or the summary when none). Empty on a
// database error.
std::vector<std::pair<std::string, std::string>> open_watched_mail_items_from(const Storage& store,
                                                                              std::string_view sender);

// Records the verdict on (item, later mail); a repeat replaces it. A
// database error is dropped.
void remember_mail_resolve_check(const Storage& store, std::string_view item_id, std::string_view mail_key,
                                 bool resolves, int64_t at);
// Whether that pair was already judged; false on a database error.
bool mail_resolve_checked(const Storage& store, std::string_view item_id, std::string_view mail_key);

// Incoming messages with a sender since the time, oldest first, whose
// sender and text never became a mail item. Empty on a database error.
std::vector<UnkeptMailRow> mail_rows_never_kept(const Storage& store, int64_t since);

// ---- Ignored senders ----

// Stores the sender the user's phrase names ("the Acme newsletters" ->
// "Acme") unless a stored pattern names the same sender, then dismisses
// that sender's open items; how many. Senders match word for word, letter
// case aside. Fails with "system clock before UNIX epoch", "failed to
// insert ignored sender", "failed to prepare forget-mail scan", "failed to
// scan mail items to forget" or "failed to dismiss mail item".
Result<int64_t> forget_mail_sender(const Storage& store, std::string_view phrase);

// Whether a stored pattern names the sender. Fails with "failed to prepare
// ignored-senders scan" or "failed to scan ignored senders".
Result<bool> is_mail_sender_ignored(const Storage& store, std::string_view sender);

// The rows whose sender no stored pattern names, order kept. Fails like
// is_mail_sender_ignored.
Result<std::vector<MailCandidate>> drop_ignored_mail_senders(const Storage& store,
                                                             std::vector<MailCandidate> rows);

// ---- Noise cache and classifier ----

// The 64-bit simhash of a text's words: texts differing in a few words
// differ in a few bits. Word order, letter case and separators do not
// change it; a text without words gives 0.
uint64_t text_simhash(std::string_view text);

// The mail job's triage instructions, whose version keys the noise cache;
// set once at start-up by the mail services. Unset, the version is that of
// an empty text.
void set_mail_triage_instructions(std::function<std::string()> instructions);
// 16 hex digits of the 64-bit FNV-1a hash of the current instructions.
std::string mail_prompt_version();

// Whether the triage dropped a near-identical mail (at most 8 differing
// fingerprint bits) of exactly this sender within the 7 days before now,
// under the current instructions. False on a database error.
bool is_known_mail_noise(const Storage& store, std::string_view sender, std::string_view text, int64_t now);
// Remembers the mail as dropped noise at now; a database error is dropped.
void remember_mail_noise(const Storage& store, std::string_view sender, std::string_view text, int64_t now);

// Stores an embedding with the category the triage kept its mail under
// (none: dropped); an empty or all-zero embedding is not stored. A
// database error is dropped.
void record_mail_example(const Storage& store, std::span<const float> embedding,
                         const std::optional<std::string>& label, int64_t now);
// The number of stored examples; 0 on a database error.
int64_t mail_example_count(const Storage& store);

// A label (none: the mail would be dropped) with its share of the vote.
struct MailPrediction {
  std::optional<std::string> label;
  float confidence = 0;
};
// The weighted vote of the 7 stored examples nearest by cosine similarity;
// none before 60 examples of the embedding's dimension exist, when the 7
// all weigh 0, or on a database error.
std::optional<MailPrediction> predict_mail_label(const Storage& store, std::span<const float> embedding);

}  // namespace storage
