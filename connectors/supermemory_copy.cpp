// The copy of the user's own memory in their Supermemory: the items it is
// made of, their keys, hashes and documents, and the writer that sends what
// changed and deletes what is gone.
#include <time.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connectors/supermemory.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/procedures/procedures.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/storage.h"

namespace supermemory {

namespace {

using jsonx::json;

// What a record holds for an item whose batch went unanswered: no item's
// hash equals it, so the next pass replaces the item.
constexpr std::string_view kUnconfirmed = "unconfirmed";
constexpr auto kWriteTimeout = std::chrono::seconds(120);
constexpr std::string_view kCopyPurpose = "remote_memory_copy";

// "2025-03-07T09:05:01.250+00:00"; the decimals only with a millisecond part.
std::string utc_text(int64_t ms) {
  const int64_t rem = ms % 1000;
  const int64_t part = rem < 0 ? rem + 1000 : rem;
  time_t secs = static_cast<time_t>((ms - part) / 1000);
  struct tm tm {};
  if (!gmtime_r(&secs, &tm)) return "";
  char buf[48];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return "";
  std::string out = buf;
  if (part) out += fmt::format(".{:03}", part);
  return out + "+00:00";
}

void add(std::vector<CopyItem>& out, std::string_view kind, std::string_view local_id, std::string content,
         std::optional<int64_t> date) {
  out.push_back({date, copy_key(kind, local_id), std::move(content), std::string(kind)});
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

void person_items(const storage::Storage& db, std::vector<CopyItem>& out) {
  auto people = storage::list_people_you_know(db);
  for (size_t i = 0; i < people.size() && i < 300; ++i) {
    const auto& p = people[i];
    std::vector<std::string> relations;
    for (const auto& r : p.relations)
      if (r.confidence != "tentative" && relations.size() < 2) relations.push_back(r.value);
    std::string facts;
    int kinds = 0;
    for (const auto& [kind, values] : p.other_facts) {
      if (values.empty()) continue;
      if (++kinds > 4) break;
      facts += fmt::format("\n{}: {}", kind, values.front().value);
    }
    const std::string blurb = text::trim(p.context_blurb.value_or(""));
    if (relations.empty() && facts.empty() && blurb.empty()) continue;
    std::string content = "Person: " + text::trim(p.display_name);
    if (!relations.empty()) content += " (" + joined(relations) + ")";
    content += facts;
    if (!blurb.empty()) content += "\n" + blurb;
    add(out, "person", p.person_id, std::move(content), std::nullopt);
  }
}

void loop_items(const storage::Storage& db, std::vector<CopyItem>& out) {
  size_t taken = 0;
  for (const auto& task : storage::list_tasks(db)) {
    if (task.status != "open") continue;
    if (++taken > 200) break;
    std::string content = "Open loop: " + text::trim(task.description);
    if (auto with = text::trim(task.contact.value_or("")); !with.empty()) content += "\nWith: " + with;
    if (auto due = text::trim(task.deadline_label.value_or("")); !due.empty()) content += "\nDue: " + due;
    else if (task.deadline_ts) content += "\nDue: " + day_label(*task.deadline_ts);
    content += fmt::format("\nFrom {}, noted {}", task.source_app_name, day_label(task.created_at));
    add(out, "task", task.id, std::move(content), task.created_at);
  }
}

void note_items(const storage::Storage& db, int64_t now, std::vector<CopyItem>& out) {
  constexpr int64_t kNinetyDays = 7'776'000'000;
  constexpr size_t kBodyChars = 6000;
  // Room for leading blanks that the trim takes off before the cut.
  for (const auto& n : storage::recent_notes(db, now - kNinetyDays, 300, 2 * kBodyChars)) {
    const bool note = n.kind == "note";
    std::string with = n.people.empty() ? "" : " with " + joined(n.people);
    std::string content = fmt::format("{}: {}{}, {}\n{}", note ? "Note" : "Meeting", text::trim(n.title), with,
                                      day_label(n.created_at), text::first_chars(text::trim(n.body), kBodyChars));
    add(out, note ? "note" : "meeting", n.id, std::move(content), n.created_at);
  }
}

void routine_items(const storage::Storage& db, std::vector<CopyItem>& out) {
  auto routines = storage::active_procedures(db);
  for (size_t i = 0; i < routines.size() && i < 150; ++i) {
    const auto& r = routines[i];
    std::string content = "How I work: " + text::trim(r.title);
    if (auto with = text::trim(r.person.value_or("")); !with.empty()) content += " (with " + with + ")";
    if (auto body = text::trim(r.body); !body.empty()) content += "\n" + body;
    add(out, "routine", r.id, std::move(content), std::nullopt);
  }
}

// The `id`s of a batch answer's entries whose `status` is "error" or
// "failed", or of a deletion answer's `errors` entries.
std::set<std::string> ids_in(const json& answer, const char* list, bool only_failed) {
  std::set<std::string> out;
  if (!answer.is_object() || !answer.contains(list) || !answer[list].is_array()) return out;
  for (const auto& e : answer[list]) {
    auto id = jsonx::string_member(e, "id");
    if (!id) continue;
    auto status = jsonx::string_member(e, "status");
    if (!only_failed || status == "error" || status == "failed") out.insert(*id);
  }
  return out;
}

// The writer's state for one pass: the copy space, the login and the
// generation that guards every record it keeps.
struct Writer {
  const storage::Storage& db;
  Tokens& t;
  uint64_t generation;
  std::string base;  // "/ns/{space}"
  int64_t now;
  int64_t written = 0;

  void mark(const HashedItem& item, std::string_view hash) {
    (void)while_current(generation, [&] { storage::mark_supermemory_pushed(db, item.first.id, hash, now); });
  }

  // The sentence of a refused write (401, 403), or none. A disconnect since
  // the pass began leaves the login and the switch alone.
  std::optional<std::string> refused(uint16_t status) {
    if (status != 401 && status != 403) return std::nullopt;
    std::optional<std::string> sentence;
    if (!while_current(generation, [&] { sentence = copy_refused(status, t, db); }))
      return std::string("Supermemory isn't connected.");
    return sentence;
  }

  // New items, 25 a batch. A sentence ends the copy.
  std::optional<std::string> send_new(const std::vector<HashedItem>& items) {
    for (size_t start = 0; start < items.size(); start += 25) {
      const size_t end = std::min(items.size(), start + 25);
      json docs = json::array();
      std::vector<std::string> shown;
      for (size_t i = start; i < end; ++i) {
        docs.push_back(copy_document(items[i].first));
        shown.push_back(items[i].first.content);
      }
      auto answer = api("POST", base + "/document/batch", json{{"documents", docs}, {"taskType", "memory"}},
                        kWriteTimeout, described(kCopyPurpose, fmt::format("{}", fmt::join(shown, "\n---\n"))));
      if (!answer) {
        for (size_t i = start; i < end; ++i) mark(items[i], kUnconfirmed);
        vlog::info("supermemory", "copy batch unanswered, replaced next pass: {}", answer.error());
        return std::nullopt;
      }
      if (auto sentence = refused(answer->status)) return sentence;
      if (answer->status >= 400) {
        vlog::info("supermemory", "copy batch refused ({}); tried again next pass", answer->status);
        return std::nullopt;
      }
      const auto failed = ids_in(answer->body, "results", true);
      for (size_t i = start; i < end; ++i) {
        if (failed.count(items[i].first.id)) continue;
        mark(items[i], items[i].second);
        ++written;
      }
    }
    return std::nullopt;
  }

  // Changed items one by one, at most 60; a 404 sends the whole document
  // as a new one. A sentence ends the copy.
  std::optional<std::string> send_changed(const std::vector<HashedItem>& items) {
    for (size_t i = 0; i < items.size() && i < 60; ++i) {
      const auto& item = items[i];
      json patch = copy_document(item.first);
      patch.erase("id");
      patch["taskType"] = "memory";
      const http::Egress shown = described(kCopyPurpose, item.first.content);
      auto answer = api("PATCH", base + "/document/" + item.first.id, patch, kWriteTimeout, shown);
      if (!answer) return std::nullopt;
      if (answer->status == 404) {
        answer = api("POST", base + "/document", copy_document(item.first), kWriteTimeout, shown);
        if (!answer) return std::nullopt;
      }
      if (auto sentence = refused(answer->status)) return sentence;
      if (answer->status < 400) {
        mark(item, item.second);
        ++written;
      }
    }
    return std::nullopt;
  }

  // Deletes the documents of things that are gone, 100 ids a request.
  std::optional<std::string> remove(const std::vector<std::string>& stale) {
    for (size_t start = 0; start < stale.size(); start += 100) {
      const size_t end = std::min(stale.size(), start + 100);
      const std::vector<std::string> ids(stale.begin() + long(start), stale.begin() + long(end));
      auto answer = api("DELETE", base + "/document", json{{"ids", ids}}, std::chrono::seconds(30),
                        described(kCopyPurpose, fmt::format("Removing {} item(s) that are gone from your memory.",
                                                            ids.size())));
      if (!answer) return std::nullopt;
      if (auto sentence = refused(answer->status)) return sentence;
      if (answer->status >= 400) return std::nullopt;
      const auto failed = ids_in(answer->body, "errors", false);
      for (const auto& id : ids)
        if (counts_as_removed(failed, answer->body, id))
          (void)while_current(generation, [&] { storage::unmark_supermemory_pushed(db, id); });
    }
    return std::nullopt;
  }
};

}  // namespace

std::string copy_key(std::string_view kind, std::string_view identifier) {
  std::string key = fmt::format("nimbo_{}_", kind);
  for (size_t i = 0; i < identifier.size();) {
    const size_t at = i;
    (void)text::decode_next(identifier, i);
    const unsigned char c = static_cast<unsigned char>(identifier[at]);
    const bool keep = i == at + 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    key += keep ? char(c) : '_';
  }
  return text::first_chars(key, 200);
}

std::string copy_hash(std::string_view text) { return fmt::format("{:x}", vhash::siphash13_str(text)); }

json copy_document(const CopyItem& item) {
  json doc = {{"content", item.content},
              {"id", item.id},
              {"metadata", {{"kind", item.kind}, {"source", "quillet"}}}};
  if (item.date) doc["date"] = utc_text(*item.date);
  return doc;
}

bool needs_push(const std::map<std::string, std::string>& records, const HashedItem& item) {
  auto it = records.find(item.first.id);
  return it == records.end() || it->second != item.second;
}

std::pair<std::vector<HashedItem>, std::vector<HashedItem>> split_known(const std::vector<HashedItem>& items,
                                                                         const std::set<std::string>& keys) {
  std::pair<std::vector<HashedItem>, std::vector<HashedItem>> out;
  for (const auto& item : items) (keys.count(item.first.id) ? out.second : out.first).push_back(item);
  return out;
}

bool counts_as_removed(const std::set<std::string>& failed, const json& answer, std::string_view key) {
  if (!failed.count(std::string(key))) return true;
  if (!answer.is_object() || !answer.contains("errors") || !answer["errors"].is_array()) return false;
  for (const auto& e : answer["errors"]) {
    auto error = jsonx::string_member(e, "error");
    if (jsonx::string_member(e, "id") == key && error && text::to_lower(*error).find("not found") != std::string::npos)
      return true;
  }
  return false;
}

std::string day_label(int64_t ms) { return storage::english_label(ms, "%-d %b %Y"); }

std::vector<CopyItem> copy_items(const storage::Storage& db, const std::optional<ProfileText>& profile, int64_t now) {
  std::vector<CopyItem> items;
  if (profile)
    if (auto me = text::trim(profile->first); !me.empty()) add(items, "profile", "me", "About me\n" + me, profile->second);
  person_items(db, items);
  loop_items(db, items);
  note_items(db, now, items);
  routine_items(db, items);
  std::vector<CopyItem> kept;
  for (auto& item : items) {
    if (is_sensitive(item.content)) continue;
    // The copy goes to the user's own space: secrets are taken out, the
    // people's addresses and numbers the user keeps there stay.
    item.content = scrub::scrub(item.content).text;
    kept.push_back(std::move(item));
  }
  return kept;
}

Result<int64_t> write_copy(const storage::Storage& db, Tokens& t, const std::vector<CopyItem>& items,
                           uint64_t generation) {
  auto space = copy_space(t);
  if (!space) return fail("Nimbo has no space in your Supermemory to keep a copy in.");
  const auto records = storage::supermemory_pushed(db);
  Writer w{db, t, generation, space_path(*space), vclock::get().now_ms()};

  std::vector<HashedItem> to_write;
  std::set<std::string> present;
  for (const auto& item : items) {
    present.insert(item.id);
    HashedItem hashed{item, copy_hash(item.content)};
    if (needs_push(records, hashed)) to_write.push_back(std::move(hashed));
  }
  std::vector<std::string> stale;  // the map is in ascending byte order
  std::set<std::string> known;
  for (const auto& [id, hash] : records) {
    known.insert(id);
    if (!present.count(id)) stale.push_back(id);
  }
  auto [fresh, changed] = split_known(to_write, known);

  std::optional<std::string> sentence = w.send_new(fresh);
  if (!sentence) sentence = w.send_changed(changed);
  if (!sentence) sentence = w.remove(stale);
  if (w.written > 0 || !stale.empty())
    vlog::info("supermemory", "copy: {} written, {} removed", w.written, stale.size());
  if (sentence) return fail("{}", *sentence);
  return w.written;
}

}  // namespace supermemory
