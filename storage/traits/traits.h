#pragma once
// The portrait traits store: short statements about how the user works,
// each resting on measured evidence, with the user's confirmations and
// rejections.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace storage {

class Storage;

struct TraitRow {
  std::string id;
  std::string kind;
  std::string statement;
  std::string detail;
  std::string strength;
  std::string confidence;
  std::string status;
  std::optional<std::string> person_id;
  std::vector<std::string> evidence;
  int64_t times_seen = 0;
  int64_t first_seen_at = 0;
  int64_t last_seen_at = 0;
};

// Every trait: active first, then rejected, then the rest, each latest
// seen first. Rows that do not read as a trait are left out; empty on
// error.
std::vector<TraitRow> list_traits(const Storage& store);
// The writes below ignore database errors.
void insert_trait(const Storage& store, std::string_view id, std::string_view kind, std::string_view statement,
                  std::string_view detail, std::string_view strength, const std::optional<std::string>& person_id,
                  const std::vector<std::string>& evidence, int64_t now);
void restate_trait(const Storage& store, std::string_view id, std::string_view statement, std::string_view detail,
                   std::string_view strength, const std::vector<std::string>& evidence, int64_t now);
void bump_trait(const Storage& store, std::string_view id, int64_t now);
// An empty list keeps the stored evidence.
void bump_trait_with_evidence(const Storage& store, std::string_view id, int64_t now,
                              const std::vector<std::string>& evidence);
// Only an active trait is retired.
void retire_trait(const Storage& store, std::string_view id, std::string_view reason, int64_t now);
// Rows changed; 0 on error.
int64_t confirm_trait(const Storage& store, std::string_view id);
int64_t reject_trait(const Storage& store, std::string_view id);

}  // namespace storage

namespace storage::held {

// On a held connection: the portrait statements about a person, newest
// first, cut to 100 characters; the database's error text on failure.
Result<std::vector<std::string>> trait_statements_about(sqlite3* conn, std::string_view person_id);

}  // namespace storage::held

namespace portrait {

// Whitespace runs collapsed to one blank, ends dropped; longer than n
// characters keeps the first n and appends "…".
std::string clip(std::string_view text, size_t n);
// "weak", "moderate" or "strong" as given; anything else is "moderate".
std::string trait_strength(std::string_view strength);

}  // namespace portrait
