// The mail watch job and the judgement of whether a mail settles the items
// watching its sender.
#include "jobs/mail_watch.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "models/typesafe.h"
#include "storage/jobs/jobs.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

namespace mail {

std::vector<WatchedItem> watched_items(const std::vector<std::pair<std::string, std::string>>& rows, size_t start) {
  std::vector<WatchedItem> out;
  for (size_t i = 0; i < rows.size(); ++i) out.push_back({fmt::format("W{}", start + i + 1), rows[i].second});
  return out;
}

}  // namespace mail

namespace deliberation {

namespace {
constexpr std::string_view kMailResolvesPrompt =
    "You are Nimbo, judging whether a new email resolves things the reader was told to keep an eye on.\n\n"
    "WATCHING FOR lists several items, each with an id in square brackets and a short description of what a later "
    "email would need to be about to resolve it. NEW EMAIL is one email that just arrived from the same sender. "
    "Decide for each item whether this email resolves it; one email may resolve none, one or several.\n\n"
    "Strict rules, no exceptions:\n"
    "1. The email must report the resolved outcome itself, not a related follow-up: a second reminder about the "
    "same unpaid bill does not resolve \"payment overdue\"; only a payment confirmation does.\n"
    "2. When unsure about an item, it does not resolve. A missed resolution only lets the item linger; a wrong one "
    "hides something the reader still needed.\n"
    "3. For a resolving item, give one short plain-English sentence of what happened (\"Your billing account was "
    "reinstated\", \"The package was delivered.\"); null when it does not resolve.\n"
    "4. Answer for every id given, and only those ids. Respond with a single JSON object and nothing else: "
    "{\"verdicts\": [{\"id\": \"W1\", \"resolves\": true or false, \"understanding\": \"...\" or null}]}";
}  // namespace

Result<std::string> mail_resolves(const std::vector<mail::WatchedItem>& items, std::string_view new_email) {
  std::string lines;
  for (const auto& item : items) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("[{}] {}", item.id, item.watching_for);
  }
  return openai::require_reasoning_backend(kMailResolvesPrompt,
                                           fmt::format("WATCHING FOR:\n{}\n\nNEW EMAIL: {}", lines, new_email), "json",
                                           "mail_resolves");
}

}  // namespace deliberation

namespace jobs {
namespace {

using json = nlohmann::json;

constexpr size_t kChunk = 8;
constexpr int64_t kHourMs = 3'600'000;
constexpr std::string_view kUnderstood = "This resolved.";
constexpr std::string_view kShadowQuestion =
    "Does new_email report that watching_for is now resolved -- the outcome itself, such as a payment confirmed, a "
    "package delivered, an account reinstated? A reminder or follow-up about the same matter does not resolve it.";

}  // namespace

std::string mail_key(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  bool first = true;
  for (const auto& word : text::split_white(text)) {
    if (!first) h = (h ^ static_cast<uint8_t>(' ')) * 0x100000001b3ULL;
    first = false;
    for (unsigned char c : word) h = (h ^ c) * 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

std::vector<std::pair<std::string, std::string>> unchecked_watches(
    const std::vector<std::pair<std::string, std::string>>& rows, const storage::Storage& store,
    std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : rows)
    if (!storage::mail_resolve_checked(store, row.first, key)) out.push_back(row);
  return out;
}

Result<std::map<std::string, std::string>> read_mail_verdicts(const std::vector<mail::WatchedItem>& items,
                                                              std::string_view reply) {
  json j;
  try {
    j = json::parse(text::trim(reply));
  } catch (const json::exception& e) {
    return fail("not JSON: {}", e.what());
  }
  auto verdicts = j.is_object() ? j.find("verdicts") : j.end();
  if (!j.is_object() || verdicts == j.end() || !verdicts->is_array()) return fail("no verdicts array");
  std::map<std::string, std::string> out;
  for (const auto& v : *verdicts) {
    if (!v.is_object()) continue;
    auto id = v.find("id");
    auto resolves = v.find("resolves");
    if (id == v.end() || !id->is_string() || resolves == v.end() || !resolves->is_boolean() || !resolves->get<bool>())
      continue;
    const std::string name = id->get<std::string>();
    if (std::ranges::find(items, name, &mail::WatchedItem::id) == items.end()) continue;
    std::string understanding(kUnderstood);
    if (auto u = v.find("understanding"); u != v.end() && u->is_string())
      if (auto t = text::trim(u->get<std::string>()); !t.empty()) understanding = std::move(t);
    out[name] = std::move(understanding);
  }
  return out;
}

Result<std::map<std::string, std::string>> judge_mail_resolves(const std::vector<mail::WatchedItem>& items,
                                                               std::string_view new_email) {
  auto reply = TRY(deliberation::mail_resolves(items, new_email));
  auto verdicts = TRY(read_mail_verdicts(items, reply));
  for (const auto& item : items) {
    nlohmann::ordered_json state = {{"new_email", std::string(new_email)}, {"watching_for", item.watching_for}};
    typesafe::shadow_verdict("mail_resolves", state, kShadowQuestion,
                             verdicts.contains(item.id) ? typesafe::Verdict::Yes : typesafe::Verdict::No);
  }
  return verdicts;
}

bool HourlyRation::take(int64_t now_ms) {
  std::lock_guard lock(mutex_);
  const int64_t hour = now_ms / kHourMs;
  if (hour != hour_) {
    hour_ = hour;
    used_ = 0;
  }
  if (used_ >= kCallsPerHour) return false;
  ++used_;
  return true;
}

HourlyRation& mail_ration() {
  static auto* ration = new HourlyRation;
  return *ration;
}

Result<void> watch_mail_resolutions(const storage::Storage& store, const MailItemsChanged& changed,
                                    const std::string& sender, const std::string& text, int64_t ts) {
  const std::string key = mail_key(text);
  auto rows = unchecked_watches(storage::open_watched_mail_items_from(store, sender), store, key);
  if (rows.empty()) return {};
  size_t resolved = 0;
  bool deferred = false;
  for (size_t start = 0; start < rows.size(); start += kChunk) {
    // The ration follows the hour the calls are made in, not the mail's
    // own time: an old backlog must not open a fresh ration per mail.
    if (!mail_ration().take(vclock::get().now_ms())) {
      vlog::info("mail", "resolution watcher: this hour's {} calls are spent; {} item(s) wait",
                 HourlyRation::kCallsPerHour, rows.size() - resolved);
      deferred = true;
      break;
    }
    std::vector<std::pair<std::string, std::string>> chunk(rows.begin() + start,
                                                           rows.begin() + std::min(start + kChunk, rows.size()));
    const auto items = mail::watched_items(chunk, 0);
    auto verdicts = judge_mail_resolves(items, text);
    if (!verdicts) {
      vlog::info("resolution", "mail-resolves: {}", verdicts.error());
      continue;
    }
    for (size_t i = 0; i < chunk.size(); ++i) {
      auto it = verdicts->find(items[i].id);
      const bool resolves = it != verdicts->end();
      storage::remember_mail_resolve_check(store, chunk[i].first, key, resolves, ts);
      if (resolves && storage::mark_mail_item_resolved(store, chunk[i].first, ts, it->second)) ++resolved;
    }
  }
  if (resolved > 0) {
    vlog::info("mail", "resolution watcher: {} item(s) resolved", resolved);
    if (changed) changed();
  }
  if (deferred) {
    const json payload = {{"sender", sender}, {"text", text}, {"ts", ts}};
    if (!storage::has_queued_job(store, "resolve_mail", storage::job_payload_text(payload))) {
      const int64_t now = vclock::get().now_ms();
      storage::enqueue_job_with_priority(store, "resolve_mail", payload, now - now % kHourMs + kHourMs, 0);
    }
    vlog::info("mail", "resolution watcher: deferred to the next hour; {} resolve_mail job(s) queued",
               storage::queued_job_count(store, "resolve_mail"));
  }
  return {};
}

}  // namespace jobs
