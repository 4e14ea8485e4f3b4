#pragma once
// The records of post drafting: the model's replies as read, the drafts and
// checks the pages receive, the user's own posts with their reach, and the
// small text rules and orders the drafting leans on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/drafts/drafts.h"
#include "memory/procedural/procedural.h"

namespace drafts {

using ordered_json = nlohmann::ordered_json;

// ---- The model's replies ----

// One draft of the drafting reply; a missing member reads as empty.
struct RawDraft {
  std::string angle;
  std::vector<std::string> parts;
  std::string text;
  std::string first_reply;
  std::string media;
  std::string uses;
};
struct RawSet {
  std::vector<RawDraft> drafts;
};
// The reply from its first "{" (or start) to its last "}" (or end), read
// strictly: a repeated key, a wrong type (null included) or nesting beyond
// 128 levels makes it unreadable.
Result<RawSet> read_raw_set(std::string_view reply);

namespace verify_assist {
struct RawSuggestion {
  std::string text;
  std::string why;
};
struct RawAssist {
  std::vector<RawSuggestion> suggestions;
};
Result<RawAssist> read_raw_assist(std::string_view reply);
}  // namespace verify_assist

// The reply's object part: its first "{" (or start) to its last "}" (or end).
std::string_view object_span(std::string_view reply);

// ---- What the pages receive ----

// One line of a draft's checklist.
struct Check {
  std::string label;
  bool ok = false;
  std::string note;
};
using DraftCheck = Check;
ordered_json to_json(const Check& check);
ordered_json to_json(const std::vector<Check>& checks);

struct Draft {
  std::string id;
  std::string angle;
  std::vector<std::string> parts;
  std::string first_reply;
  std::string media;
  std::string uses;
  std::vector<Check> checks;
  int64_t chars = 0;
  std::string status = "draft";
  std::optional<std::string> final_text;
  std::string platform = "x";
};
ordered_json to_json(const Draft& draft);

// A stored draft with what its row carries besides the draft.
struct StoredDraft {
  std::string topic;
  int64_t created_at = 0;
  Draft draft;
  std::string origin = "studio";
  std::string skills;  // the stored JSON list of skill ids
  std::optional<int64_t> posted_at;
};
// Reads a row back: unreadable parts give no parts, a missing platform is
// "x", the checks are computed afresh.
StoredDraft draft_from_row(const storage::DraftRow& row);
// {topic, created_at, draft}, the recent-drafts record.
ordered_json recent_json(const StoredDraft& stored);

// The drafts written together.
struct DraftGroup {
  std::string topic;
  std::string platform;
  int64_t created_at = 0;
  std::string origin;
  std::vector<std::string> skills;  // names
  std::optional<int64_t> posted_at;
  std::vector<Draft> drafts;
};
ordered_json to_json(const DraftGroup& group);

// One of the user's own posts with its reach.
struct MyPost {
  std::string id;
  std::string url;
  std::string text;
  std::optional<int64_t> posted_at;
  std::optional<int64_t> views, likes, replies, reposts, bookmarks;
  std::optional<int64_t> views_at_hour, replies_at_hour;
  std::optional<double> rate;
  std::optional<double> vs_usual;  // the lift against the user's usual
  std::string measured_by;
  std::optional<std::string> draft_topic;
};
// `rate` and `vs_usual` are null when absent or not finite.
ordered_json to_json(const MyPost& post);

struct PostTime {
  std::string headline;
  std::string why;
  std::string source;
  std::optional<std::string> warn;
};
ordered_json to_json(const PostTime& time);

// What a drafting request answers.
struct Written {
  std::string topic;
  std::string platform;
  std::vector<Draft> drafts;
  PostTime post_time;
  uint64_t checked_against = 0;
  std::vector<std::string> dropped;
};
ordered_json to_json(const Written& written);
// {"drafts": [{"parts": [...]}, ...]}, the windows' "drafts-ready" payload.
nlohmann::json drafting_json(const Written& written);

struct Suggestion {
  std::string text;
  std::string why;
};
struct Assisted {
  std::string ask;
  std::vector<Suggestion> suggestions;
  std::vector<std::string> dropped;
};
ordered_json to_json(const Assisted& assisted);

// One post idea.
struct Topic {
  std::string label;
  std::string from;
  std::string context;
};
ordered_json to_json(const Topic& topic);

// ---- Text rules and orders ----

// The pieces between separators, trimmed, empty ones left out.
std::vector<std::string> trimmed_pieces(std::string_view text, std::string_view separator);
// The parts of a thread text: split at every "\n---\n", trimmed, empty
// pieces left out.
std::vector<std::string> thread_parts(std::string_view text);
// The first line that is not blank, trimmed; empty when there is none.
std::string first_nonblank_line(std::string_view text);
// The parts a typed text makes on a platform key: the trimmed text alone on
// LinkedIn (empty when blank), the thread parts on X.
std::vector<std::string> parts_for(std::string_view text, std::string_view key);
// The most characters among the trimmed pieces; 0 for none.
size_t longest_piece(const std::vector<std::string>& pieces);
// Lines that open (after white space) with "•", "- ", "* ", or one or two
// ASCII digits and then "." or ")".
size_t list_items_in(std::string_view text);
// The posts with a lift of at least 1.2, highest first (stable), at most 3.
std::vector<MyPost> best_posts_on(const std::vector<MyPost>& posts);
// The preference and style procedures that apply to the platform, and the
// styles with no scope (the playbook's own rule, shared).
using procedural::platform_procedures;

// A post's counts; absent ones count 0.
struct PostCounts {
  std::optional<double> rate;
  std::optional<int64_t> likes, replies, reposts;
};
// likes + replies + reposts for each post without a rate and with at least
// one of the three counts; none for the others (one entry per post).
std::vector<std::optional<int64_t>> engagement_totals(const std::vector<PostCounts>& posts);

// ---- Platform and text helpers ----

// "X" or "LinkedIn" for a platform key.
std::string_view display_name(std::string_view key);
// The user's own words and a pasted source, either may be empty.
struct Split {
  std::string words;
  std::optional<std::string> source;
};
Split split_source(std::string_view text);
// White-space runs collapsed to one blank, ends trimmed; over n characters,
// the first n and "…".
std::string clip_text(std::string_view text, size_t n);

}  // namespace drafts
