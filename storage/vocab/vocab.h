#pragma once
// The dictation vocabulary (words to tell the recogniser, sound-alikes to
// write otherwise, phrases to leave as said, spoken shortcuts) and the
// record of which dictations the user then fixed. No operation fails:
// database errors read as false, empty or 0.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace storage {

class Storage;

namespace vocab_store {

// One vocabulary entry.
struct VocabRow {
  std::string id;
  std::string kind;  // "word", "sound", "keep", "shortcut"
  std::string text;
  std::string heard;
  std::string source;  // "you", "corrected", "calls", "typed", "memory", ...
  int64_t count = 0;
  std::string apps;  // lower-cased app names joined by ","
  std::string state;  // "on" or "off"
  int64_t created_at = 0;
  int64_t last_at = 0;
};

}  // namespace vocab_store

// The window pages' form of an entry, fields in their fixed order.
nlohmann::ordered_json vocab_row_json(const vocab_store::VocabRow& row);

// Learns an entry (kind, written form, heard form; letter case aside): a
// new one is added (true); a known one is counted again, keeping the better
// source and adding the app (false); one the user switched off, a blank
// text or one over 300 characters is left alone (false).
bool vocab_learn(const Storage& store, std::string_view kind, std::string_view text, std::string_view heard,
                 std::string_view source, std::string_view app_name, std::string_view state, int64_t now);

// Up to 2000 entries not switched off: the most recently learned, ordered
// by source rank, then count, then recency.
std::vector<vocab_store::VocabRow> vocab_rows(const Storage& store);
// The lower-cased written forms of the words switched off.
std::set<std::string> vocab_removed(const Storage& store);
// True when a row changed.
bool vocab_set_state(const Storage& store, std::string_view id, std::string_view state);
// The ids of the entries with that kind, heard and written form.
std::vector<std::string> vocab_rows_all_for(const Storage& store, std::string_view kind, std::string_view heard,
                                            std::string_view text);

void dictation_fix_record(const Storage& store, bool fixed, int64_t at);
// (dictations, fixed ones) with start <= at < end.
std::pair<int64_t, int64_t> dictation_fix_counts(const Storage& store, int64_t start, int64_t end);

}  // namespace storage
