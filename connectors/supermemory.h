#pragma once
// The remote memory service (Supermemory): the login kept in the keyring,
// whether one is stored, what the account answer says, where the memory copy
// goes, the status the settings page shows, and the requests every pass,
// search and sign-in step goes through.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/oneshot.h"
#include "core/result.h"
#include "platform/http.h"
#include "storage/notes/notes.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace google_auth {
class Listener;
}

namespace supermemory {

// The login, in the order of its stored JSON.
struct Tokens {
  std::string access_token;
  std::string refresh_token;  // connected only while this is not empty
  int64_t expires_at = 0;     // ms since the epoch
  std::string client_id;
  std::string email;
  std::string name;
  std::string permission;  // only "write" allows the copy
  std::string scope;       // "full", or a kind limited to `spaces`
  std::vector<std::string> spaces;
};

inline constexpr std::string_view kReconnect = "Supermemory needs connecting again. Your memory is still here.";
inline constexpr std::string_view kReadOnly =
    "Your Supermemory lets Nimbo read only, so the copy is off. Connect again with Read and write to keep one.";

// 0 = not decided yet, 1 = a login is stored, 2 = no login.
extern std::atomic<uint8_t> CONNECTED;
// Whether a login is stored; the first reader that finds the flag
// undecided loads the login once.
bool connected();

// The keyring account of the login ("supermemory-tokens"); tests that run
// side by side in one keyring each take their own.
void set_keyring_account(std::string name);

std::string to_json(const Tokens& t);
// All nine members with their JSON types, or none; unknown members ignored.
std::optional<Tokens> from_json(std::string_view text);
std::optional<Tokens> load();
// On success the flag becomes 1; the keyring's error text otherwise.
Result<void> save(const Tokens& t);
// Deletes the item (failures ignored); the flag becomes 2.
void forget_login();

void apply_who(Tokens& t, const jsonx::json& account);
std::optional<std::string> copy_space(const Tokens& t);
// The sentence for a refused copy write (401, 403), or none.
std::optional<std::string> copy_refused(uint16_t status, Tokens& t, const storage::Storage& db);
// The sentence shown to the user for an error text of these pieces.
std::string plain(std::string_view error);
bool copy_on(const storage::Storage& db);

// Set while a sync pass reads documents.
extern std::atomic<bool> READING;

struct Status {
  bool connected = false;
  std::string email;
  std::string permission;
  bool all_memories = false;
  bool syncing = false;
  std::optional<int64_t> last_sync;
  std::optional<std::string> trouble;
  int64_t documents = 0;
  bool copy_on = false;
  int64_t copy_items = 0;
  std::optional<int64_t> copy_last;
};
jsonx::ordered_json to_json(const Status& s);
Status status(const storage::Storage& db);

// ---- Requests ----

// Where the service lives: its REST API, OAuth server, MCP endpoint, and
// the maker's site the registration names. Start-up points this at the
// endpoints table; unset, every address is empty and nothing is reached.
struct Addresses {
  std::string api;
  std::string oauth;
  std::string mcp;
  std::string site;
};
void set_addresses(std::function<Addresses()> source);
Addresses addresses();

// A REST answer: the status and the body (null when empty or not JSON).
struct RestAnswer {
  uint16_t status = 0;
  jsonx::json body;
};
using Fields = std::vector<std::pair<std::string, std::string>>;

// Held by fresh_tokens from reading the login until the refreshed one is
// saved; the disconnect holds it too.
extern std::mutex REFRESH_LOCK;

// "/ns/{space}": the space as one percent-encoded path segment.
std::string space_path(std::string_view space);

// Without a description the request is logged as "remote_memory" with its
// JSON body (never the login).
Result<RestAnswer> api_request(std::string_view method, std::string_view path, const std::optional<jsonx::json>& body,
                               std::chrono::milliseconds timeout, std::string_view access_token,
                               const std::optional<http::Egress>& described = std::nullopt);
// A fresh login, the request, and once more after a forced refresh on 401.
Result<RestAnswer> api(std::string_view method, std::string_view path, const std::optional<jsonx::json>& body,
                       std::chrono::milliseconds timeout, const std::optional<http::Egress>& described = std::nullopt);
// How a request to the remote memory is shown on the egress log.
http::Egress described(std::string_view purpose, std::string body);
// The body, or the sentence for 401 and other statuses of 400 and above.
Result<jsonx::json> api_json(std::string_view path, const RestAnswer& answer);
// A form POST to the OAuth server: the JSON of a 2xx answer, else a sentence.
Result<jsonx::json> post_form(const std::string& address, const Fields& fields);
// A login whose access token is good for more than 60 s.
Result<Tokens> fresh_tokens(bool force);
// The account answer through the MCP endpoint's who_am_i tool.
Result<jsonx::json> who_am_i(std::string_view access_token);

struct SpaceList {
  std::vector<std::string> names;
  bool complete = false;  // a page said there were no more
};
Result<SpaceList> list_spaces(const Tokens& t);
// At most four spaces, cached for ten minutes (a failed listing too).
std::vector<std::string> search_spaces(const Tokens& t);
// Forgets the cached spaces (tests, a new account).
void clear_space_cache_for_tests();

// Leaves out what Quillet itself wrote to the service.
jsonx::json not_ours_filter();
// The JSON value the trimmed text begins with; none otherwise.
std::optional<jsonx::json> first_json(std::string_view text);
bool is_sensitive(std::string_view text);

// ---- Live search ----

// One space's search: the path and the body.
std::pair<std::string, jsonx::json> search_request(std::string_view space, std::string_view question);
Result<RestAnswer> search_one_space(const std::string& path, const jsonx::json& body, const std::string& access_token);
// One result as a hit of kind "smem"; none when empty or sensitive.
std::optional<storage::NoteHit> hit_from_result(const jsonx::json& result);
// Every space searched at once; the hits in space order.
std::vector<storage::NoteHit> search_all_spaces(const std::vector<std::string>& spaces, const std::string& question,
                                                const std::string& access_token);
// The thread body of a question's live search: sends at most six hits,
// or nothing when there is no usable login.
void remote_search(std::string query, oneshot::Sender<std::vector<storage::NoteHit>> reply);

// ---- Sign-in ----

// Bumped by every disconnect: a pass that began before it no longer writes
// the login or copy records back.
extern std::atomic<uint64_t> LOGIN_GENERATION;
// Runs `write` under REFRESH_LOCK when no disconnect came since `generation`
// was read; false when one did (nothing run).
bool while_current(uint64_t generation, const std::function<void()>& write);

jsonx::json registration(std::string_view redirect);
// The client id the service issued for this sign-in.
Result<std::string> register_client(std::string_view redirect);
std::string authorize_url(std::string_view client_id, std::string_view redirect, std::string_view state,
                          std::string_view challenge);
std::string reply_page(std::string_view title, std::string_view message);
// The authorization code of the browser's redirect; closes the listener.
Result<std::string> wait_for_reply(google_auth::Listener listener, std::string_view expected_state);
// The whole browser sign-in; the saved login. A login for a new account
// leaves every copy record unconfirmed, so the new account gets the copy.
Result<Tokens> connect_flow(const storage::Storage& db);
void bring_forward(shell::App& app);

// ---- Command bodies ----

// The account label, or the sign-in's failure as the user's sentence.
Result<std::string> connect(shell::App& app, const storage::Storage& db);
Result<void> set_copy(shell::App& app, const storage::Storage& db, bool on);
// Revokes and forgets the login, and everything that belonged to the link.
void disconnect(shell::App& app, const storage::Storage& db);
// Runs one pass on a thread of its own, its result dropped.
void start_one_pass(shell::App& app);

// ---- The memory copy ----

// One thing of the user's memory kept as a document in the copy space.
struct CopyItem {
  std::optional<int64_t> date;  // ms since the epoch
  std::string id;               // copy_key
  std::string content;
  std::string kind;  // "profile", "person", "task", "note", "meeting", "routine"
};
// An item with the hash of its content.
using HashedItem = std::pair<CopyItem, std::string>;
// The current profile text and when it was generated.
using ProfileText = std::pair<std::string, int64_t>;

// "nimbo_{kind}_{identifier}", every character of the identifier other
// than ASCII letters, digits and "-" one "_", cut to 200 characters.
std::string copy_key(std::string_view kind, std::string_view identifier);
// The hash the copy records keep: SipHash-1-3 of the text and 0xFF, in
// lower-case hex without leading zeros. Stored rows depend on it.
std::string copy_hash(std::string_view text);
// The document sent for an item (members in ascending key order).
jsonx::json copy_document(const CopyItem& item);
bool needs_push(const std::map<std::string, std::string>& records, const HashedItem& item);
// (keys not in `keys`, keys in `keys`), each in input order.
std::pair<std::vector<HashedItem>, std::vector<HashedItem>> split_known(const std::vector<HashedItem>& items,
                                                                         const std::set<std::string>& keys);
// Whether a deletion of `key` took effect: not among the `failed` ids, or
// failed because the service no longer had it.
bool counts_as_removed(const std::set<std::string>& failed, const jsonx::json& answer, std::string_view key);
// "7 Mar 2025" in local time with English month names; empty when the time
// cannot be represented.
std::string day_label(int64_t ms);

// The items of the copy, gathered from the store at `now`: the profile,
// people, open loops, recent notes and meetings, routines; sensitive ones
// left out, the rest scrubbed.
std::vector<CopyItem> copy_items(const storage::Storage& db, const std::optional<ProfileText>& profile, int64_t now);
// Writes what changed of `items` into the login's copy space and deletes
// the documents of things that are gone: the number written, or the
// sentence that ended the copy. Records and the login are written only
// while `generation` is current.
Result<int64_t> write_copy(const storage::Storage& db, Tokens& t, const std::vector<CopyItem>& items,
                           uint64_t generation);

// ---- Sync ----

// The steps of a pass that need the vector index, the embeddings, the job
// system or the copy writer, which sit above this folder; start-up sets
// them, and an unset one is skipped.
struct Hooks {
  std::function<void(shell::App&)> index_parts;
  std::function<void(shell::App&, const std::vector<std::string>& part_ids)> drop_parts;
  std::function<void(shell::App&)> learn;
  // A message for the pass, or none; writes nothing once `generation` is
  // no longer current.
  std::function<std::optional<std::string>(shell::App&, Tokens&, uint64_t generation)> write_copy;
};
void set_hooks(Hooks hooks);

// One page of a space's documents, newest first.
Result<jsonx::json> list_documents(std::string_view space, int page, bool with_content);
// Reads what the service learned about the user into supermemory_profile.
void refresh_profile(const storage::Storage& db, const Tokens& t);

extern std::atomic<bool> SYNC_RUNNING;
extern std::atomic<uint64_t> PASS_COUNT;
// One pass: the number of documents read (0 when another pass runs).
Result<int64_t> sync(shell::App& app);
// The loop: 45 s after start, then every 900 s, while connected.
void start(shell::App& app);

}  // namespace supermemory
