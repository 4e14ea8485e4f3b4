#pragma once
// The drafts store: the post drafts Nimbo wrote and the user's own words,
// marked posted when the user says so, and linked to the user's captured
// post that went out from them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace procedural {
// A posted draft and the one the user changed before posting.
struct PostedDraft {
  std::string id;
  std::string parts;  // a JSON list of texts
  std::string final_text;
  int64_t posted_at = 0;
  std::string platform;
};
}  // namespace procedural

namespace storage {

class Storage;

// What a new draft carries besides the group it was written in.
struct DraftFields {
  std::string angle;
  std::vector<std::string> parts;
  std::string first_reply;
  std::string media;
  std::string uses;
};

// One stored draft as read: id, topic, created_at, angle, parts, first_reply,
// media, uses, status, final_text, platform, origin, skills, posted_at.
// `parts` and `skills` are the stored JSON texts, read by the caller.
struct DraftRow {
  std::string id;
  std::string topic;
  int64_t created_at = 0;
  std::string angle;
  std::string parts;
  std::string first_reply;
  std::string media;
  std::string uses;
  std::string status;
  std::optional<std::string> final_text;
  std::optional<std::string> platform;
  std::optional<std::string> origin;
  std::optional<std::string> skills;
  std::optional<int64_t> posted_at;
};

// "dr_" and the first 12 hexadecimal digits of a new random UUID.
std::string new_draft_id();

// Stores the drafts written together under one hold: a fresh id each (the
// ids come back in order), the trimmed topic, the skill ids as a JSON list,
// "thread" or "single", status "draft". A failed insert is logged and
// skipped; its id still comes back.
std::vector<std::string> insert_draft(const Storage& store, const std::vector<DraftFields>& drafts,
                                      int64_t created_at, std::string_view topic,
                                      const std::vector<std::string>& skills, bool thread, std::string_view platform);
// The user's own words as a draft ("Your words", origin "words"); the
// database's text when it cannot be stored.
Result<void> insert_words_draft(const Storage& store, std::string_view id, int64_t created_at, std::string_view topic,
                                const std::vector<std::string>& parts, std::string_view platform);
// Replaces the parts and reads the draft back; none when it is not there.
std::optional<DraftRow> set_draft_parts(const Storage& store, std::string_view id,
                                        const std::vector<std::string>& parts);
std::optional<std::string> draft_platform(const Storage& store, std::string_view id);
// Newest first, then by id.
std::vector<DraftRow> drafts_on_platform(const Storage& store, std::string_view platform, int64_t limit);
// Newest first, any platform.
std::vector<DraftRow> recent_drafts(const Storage& store, int64_t limit);
// Rows changed (0 when there is no such draft); the final text is trimmed.
int64_t mark_draft_posted(const Storage& store, std::string_view id, std::string_view final_text, int64_t posted_at);
// Rows deleted.
int64_t delete_draft(const Storage& store, std::string_view id);
// Marks who asked for the drafts ("chat", "voice") under one hold.
void set_draft_origin(const Storage& store, const std::vector<std::string>& ids, std::string_view origin);

// The drafts posted in the 60 days before now with a final text, newest
// first, at most 20.
std::vector<procedural::PostedDraft> posted_drafts_between(const Storage& store, int64_t now);

// Links a captured own post to the posted draft it came from, on a
// connection the caller holds locked (the social store's recording): the
// best posted draft of the 48 hours either side sharing at least half of
// the smaller set of three-word runs.
void link_posted_draft(sqlite3* held, std::string_view post_id, std::string_view text, int64_t posted_at);

}  // namespace storage
