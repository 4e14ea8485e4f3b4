#pragma once
// What is learned before meetings: web research per person key (and each
// meeting's research under "meeting3:{loop id}"), the unasked brief kept
// per meeting loop, and the few reads and writes the dossier and the brief
// make on other stores' tables (captured direct-message pages, messages
// holding a text, a loop's description). No operation reports a database
// error: a failed write does nothing, a failed read gives the empty answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/conversations/conversations.h"

namespace storage {

class Storage;

// A source: (page title, page address).
using ResearchSource = std::pair<std::string, std::string>;

struct PersonResearch {
  std::string summary;
  std::vector<ResearchSource> sources;  // empty when the stored JSON does not read
  int64_t researched_at = 0;
};

// A row found by key prefix.
struct ResearchSummary {
  std::string key;
  std::string summary;
  int64_t researched_at = 0;
};

struct KeptMeetingBrief {
  std::string task_id;
  std::string message;
  std::optional<std::string> chat_id;
  int64_t created_at = 0;
  std::optional<int64_t> seen_at;  // none while unseen
};

// ---- Research ----

std::optional<PersonResearch> person_research(const Storage& store, std::string_view key);
// Writes every column anew (an absent e-mail clears the stored one).
void save_person_research(const Storage& store, std::string_view key, std::string_view name,
                          std::optional<std::string_view> email, std::string_view summary,
                          const std::vector<ResearchSource>& sources, int64_t researched_at);
// The rows whose key begins with the prefix (taken literally), the most
// recently researched first, at most limit.
std::vector<ResearchSummary> research_with_prefix(const Storage& store, std::string_view prefix, int64_t limit);

// ---- Meeting briefs (the seen marks are in storage/meetings) ----

std::optional<KeptMeetingBrief> meeting_brief_kept(const Storage& store, std::string_view task_id);
// {"task_id", "message", "chat_id", "created_at", "seen_at"}, absent values as null.
nlohmann::ordered_json meeting_brief_json(const KeptMeetingBrief& brief);
// Writing a brief again makes it unseen; no chat id keeps the stored one.
void save_meeting_brief(const Storage& store, std::string_view task_id, std::string_view message,
                        std::optional<std::string_view> chat_id, int64_t created_at);
void delete_meeting_brief(const Storage& store, std::string_view task_id);
// How many of the loops have a kept brief the user has not seen.
int64_t unseen_meeting_briefs(const Storage& store, const std::vector<std::string>& task_ids);

// ---- Other stores' tables ----

// Captured X and LinkedIn direct-message pages at or after `since`: their
// event ids, oldest first.
std::vector<int64_t> dm_page_event_ids(const Storage& store, int64_t since);
// Messages whose text holds the text (literally; ASCII letters in any case)
// sent in [from, to], newest first, at most limit.
std::vector<ConversationLine> messages_containing(const Storage& store, std::string_view text, int64_t from,
                                                  int64_t to, int64_t limit);
void set_task_description(const Storage& store, std::string_view task_id, std::string_view description);

}  // namespace storage
