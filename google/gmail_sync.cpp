// The Gmail step of a sync pass: list what is new (by history, else by
// query), read each new message once, and file what is neither noise nor
// sensitive as a captured event with its structuring and embedding jobs.
#include <set>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "google/gmail.h"
#include "google/google_api.h"
#include "google/google_sync.h"
#include "core/oauth.h"
#include "models/endpoints.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/jobs/jobs.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

constexpr int64_t kTwoDaysMs = 172'800'000;
constexpr int64_t kSevenDaysMs = 604'800'000;

bool has_404(const std::string& e) { return e.find("404") != std::string::npos; }

void append_ids(const nlohmann::json& page, std::vector<std::string>& ids) {
  auto msgs = page.find("messages");
  if (msgs == page.end() || !msgs->is_array()) return;
  for (const auto& m : *msgs)
    if (m.is_object() && m.contains("id") && m["id"].is_string()) ids.push_back(m["id"].get<std::string>());
}

std::optional<std::string> next_token(const nlohmann::json& page) {
  auto t = page.find("nextPageToken");
  if (t == page.end() || !t->is_string()) return std::nullopt;
  return t->get<std::string>();
}

// Query listing of the last `days` days; at most six pages.
Result<void> list_by_query(const storage::Storage& db, int days, std::vector<std::string>& ids) {
  const std::string q =
      fmt::format("newer_than:{}d -in:spam -in:trash -category:promotions -category:social", days);
  std::optional<std::string> token;
  for (int page = 0; page < 6; ++page) {
    std::string url = gmail_root() + "/messages?maxResults=100&q=" + url_encode(q);
    if (token) url += "&pageToken=" + url_encode(*token);
    auto reply = get_json(db, url);
    if (!reply) return fail("{}", reply.error());
    append_ids(*reply, ids);
    token = next_token(*reply);
    if (!token) break;
  }
  return {};
}

}  // namespace

std::string gmail_link(std::string_view account, std::string_view thread_id) {
  const std::string& web = endpoints::get().gmail_web;
  if (account.empty()) return fmt::format("{}/mail/u/0/#all/{}", web, thread_id);
  return fmt::format("{}/mail/u/?authuser={}#all/{}", web, url_encode(account), thread_id);
}

Result<std::string> sync_gmail(const storage::Storage& db, std::string_view account) {
  const auto& clock = vclock::get();
  const std::string root = gmail_root();
  // 1. The profile's history id, kept for the end of a clean pass.
  std::optional<std::string> profile_history;
  if (auto p = get_json(db, root + "/profile"); p && p->is_object() && p->contains("historyId")) {
    const auto& h = (*p)["historyId"];
    if (h.is_string()) profile_history = h.get<std::string>();
    else if (h.is_number_unsigned()) profile_history = std::to_string(h.get<uint64_t>());
    else if (h.is_number_integer() && h.get<int64_t>() >= 0) profile_history = std::to_string(h.get<int64_t>());
  }
  std::optional<std::string> save_history = profile_history;
  // 2-5. The listing.
  std::vector<std::string> ids;
  const std::string stored = db.get_string_setting("google_gmail_history_id").value_or("");
  if (stored.empty()) {
    TRY(list_by_query(db, 30, ids));
  } else {
    bool fell_back = false;
    std::optional<std::string> token;
    std::optional<std::string> last_record_id;
    for (int page = 0; page < 10; ++page) {
      std::string url = root + "/history?startHistoryId=" + url_encode(stored) +
                        "&historyTypes=messageAdded&maxResults=500";
      if (token) url += "&pageToken=" + url_encode(*token);
      auto reply = get_json(db, url);
      if (!reply) {
        if (!has_404(reply.error())) return fail("{}", reply.error());
        TRY(list_by_query(db, 3, ids));
        fell_back = true;
        break;
      }
      if (auto h = reply->find("history"); h != reply->end() && h->is_array()) {
        for (const auto& rec : *h) {
          if (!rec.is_object()) continue;
          if (auto rid = rec.find("id"); rid != rec.end()) {
            if (rid->is_string()) last_record_id = rid->get<std::string>();
            else if (rid->is_number_unsigned()) last_record_id = std::to_string(rid->get<uint64_t>());
          }
          auto added = rec.find("messagesAdded");
          if (added == rec.end() || !added->is_array()) continue;
          const auto ptr = nlohmann::json::json_pointer("/message/id");
          for (const auto& a : *added)
            if (a.is_object() && a.contains(ptr) && a[ptr].is_string()) ids.push_back(a[ptr].get<std::string>());
        }
      }
      token = next_token(*reply);
      if (!token) break;
      // The page cap ends the listing with more left: continue next time
      // from the last record read, not from the profile (that would skip
      // the rest for good).
      if (page == 9 && last_record_id) save_history = last_record_id;
    }
    if (!fell_back && ids.empty()) {
      if (auto newest = storage::newest_gmail_ts(db); newest && clock.now_ms() - *newest > kTwoDaysMs) {
        vlog::print("google",
                    "gmail: nothing new by history but the newest mail here is over two days old; reading the last "
                    "three days again");
        TRY(list_by_query(db, 3, ids));
      }
    }
  }
  // 6. Unique, unseen ids in list order.
  std::vector<std::string> todo;
  std::set<std::string> seen_now;
  for (auto& id : ids)
    if (seen_now.insert(id).second && !storage::gmail_seen(db, id)) todo.push_back(id);
  const size_t unread = todo.size();
  int64_t taken = 0, left_out = 0;
  std::optional<std::string> stop_error;
  for (const auto& id : todo) {
    sleep_ms(160);
    auto reply = get_json(db, root + "/messages/" + url_encode(id) + "?format=full");
    if (!reply) {
      if (has_404(reply.error())) continue;
      stop_error = reply.error();
      break;
    }
    auto mail = parse_mail(*reply, account);
    if (!mail) continue;
    if (!pass_still_current()) return fail("Google was disconnected during the sync.");
    bool noise = text::trim(mail->body).empty();
    for (const auto& l : mail->labels)
      if (l == "SPAM" || l == "TRASH" || l == "CATEGORY_SOCIAL" || l == "CATEGORY_FORUMS" || l == "CATEGORY_PROMOTIONS")
        noise = true;
    if (noise || guard::sensitive_kind(mail->subject, mail->body)) {
      storage::mark_gmail_seen(db, mail->id, mail->thread_id, std::nullopt, mail->time);
      ++left_out;
      continue;
    }
    std::optional<std::string> sender;
    if (!mail->from_me) {
      if (!mail->sender_name.empty()) sender = mail->sender_name;
      else if (auto n = storage::gcontact_name_for_email(db, mail->sender_address)) sender = *n;
      else sender = mail->sender_address;
    }
    std::string body = scrub::scrub(mail->body).text;
    std::string from = "From: ";
    if (!mail->sender_name.empty()) from += mail->sender_name + " ";
    if (!mail->sender_address.empty()) from += "<" + mail->sender_address + ">";
    // The stored line points at the thread in the first mailbox of the web
    // client, whichever account is connected.
    std::string message =
        fmt::format("URL: {}/mail/u/0/#all/{}\n{}\nTo: {}\nSubject: {}\n\n{}", endpoints::get().gmail_web,
                    mail->thread_id, from, mail->to, mail->subject, body);
    auto second = scrub::scrub(message);
    auto [again, event_id] = storage::insert_event(
        db, "Gmail", std::nullopt, mail->subject + " - Gmail", "google", second.text,
        content_hash("gmail:" + mail->id), static_cast<int64_t>(text::char_count(second.text)),
        static_cast<int64_t>(second.kinds.size()), static_cast<int64_t>(storage::text_simhash(second.text)), 0.5);
    (void)again;
    storage::set_event_time(db, event_id, mail->time);
    storage::mark_gmail_seen(db, mail->id, mail->thread_id, event_id, mail->time);
    if (clock.now_ms() - mail->time >= kSevenDaysMs + 1) {
      storage::mark_event_structured(db, event_id);
    } else {
      nlohmann::ordered_json pm;
      pm["sender"] = jsonx::or_null(sender);
      pm["direction"] = mail->from_me ? "outgoing" : "incoming";
      pm["text"] = body;
      pm["replying_to_me"] = false;
      pm["ts_utc"] = mail->time;
      nlohmann::ordered_json payload;
      payload["event_id"] = event_id;
      payload["messages"] = nlohmann::ordered_json::array({pm});
      payload["thread_title"] = mail->subject;
      storage::enqueue_job(db, "structure_event", nlohmann::json::parse(payload.dump()));
    }
    storage::enqueue_job(db, "embed_event", nlohmann::json{{"event_id", event_id}});
    ++taken;
  }
  if (stop_error) {
    if (taken + left_out > 0)
      return fmt::format("{} email(s) taken so far of {}; the rest on the next sync ({})", taken, unread, *stop_error);
    return fail("{}", *stop_error);
  }
  if (save_history && pass_still_current()) db.set_string_setting("google_gmail_history_id", *save_history);
  auto newest = storage::newest_gmail_ts(db);
  return fmt::format("{} new email(s) taken, {} left out (promotions, social, empty); newest here {}", taken, left_out,
                     newest ? storage::day_label(*newest) : std::string("none"));
}

}  // namespace google_sync
