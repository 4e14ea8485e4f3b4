#pragma once
// Writing skills: the posts a skill is learned from and what code measures
// in them, the compile with its model call and checks, the skill's folder
// and files, and the list, lookup, edits and removal the windows and tools
// use.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/skills/skills.h"
#include "storage/social/social.h"

namespace shell {
class App;
}

namespace storage {
class Storage;
}

namespace skills {

using ordered_json = nlohmann::ordered_json;

// The window event that follows every compile started by compile_soon.
inline constexpr std::string_view kChangedEvent = "skills-changed";

// ---- Names, folders and files ----

// Where a skill's posts came from.
struct Source {
  std::string kind;      // "voice", "taste", "style" or "pattern"
  std::string key;       // "linkedin" or "" (voice, taste), a handle, a collection id
  std::string label;     // "your own posts on X", "@jane", a collection's name
  std::string platform;  // "x", "linkedin" or "" (a collection)
};
// Keys kind, key, label, platform, in that order.
ordered_json to_json(const Source& source);
// Compact text of to_json, as the row keeps it.
std::string source_text(const Source& source);
// kind, key and label are required, platform defaults to empty; the errors
// name the record ("missing field `key`", "invalid type: ..., expected
// struct Source").
Result<Source> source_from_text(std::string_view text);

// Lower-cased; ASCII letters and digits kept, every other run one hyphen;
// at most 48 characters, no hyphen at either end.
std::string slug(std::string_view text);
// "voice", "taste-linkedin", "style-{slug}", "pattern-{slug}".
std::string skill_id(const Source& source);
// One line in double quotes, backslashes and quotes escaped.
std::string yaml_quote(std::string_view text);
// At most `max` characters: cut at the last space when there is one, with
// "…" appended.
std::string shorten(std::string_view text, size_t max);
// Lower-cased, white space runs collapsed, trimmed: the key of a repeat.
std::string normalized_text(std::string_view text);
// "linkedin" when the trimmed key is that word in any case, else "x".
std::string platform_of(std::string_view key);

// The skills folder of the current account ("skills" in its data folder).
std::filesystem::path root_dir();
// The skill's folder under `root`, from the stored folder name, which must
// be ASCII letters, digits and hyphens and must not be a symbolic link;
// "There is no skill \"{}\"." or "The skill \"{}\" names an unexpected
// folder." otherwise.
Result<std::filesystem::path> folder_of(const storage::Storage& store, const std::filesystem::path& root,
                                        std::string_view id);
// Writes the ".writing" sibling (never through a symbolic link), then
// renames it over the path; "could not write {}: {}".
Result<void> write_file(const std::filesystem::path& path, std::string_view contents);

// The version a kept file's name carries ("SKILL.4.md" gives 4).
std::optional<int64_t> version_of_name(std::string_view file_name);

// ---- Measurement ----

enum class Media { none, image, video };

// What code counts on one post.
struct PostFeatures {
  size_t chars = 0;  // characters of the trimmed text
  size_t lines = 1;  // non-blank lines, at least 1
  bool line_break = false;
  bool emoji = false;
  bool link_card = false;
  bool question = false;
  bool mention = false;
  bool hashtag = false;
  bool quote = false;
  Media media = Media::none;
  std::optional<int64_t> video_seconds;
};
PostFeatures post_features(const social::StoredPost& post);

// One row of the post-feature table: a label and its test.
struct Feature {
  std::string_view label;
  bool (*has)(const PostFeatures&);
};
// "video", "an image", "no media", "line breaks", "emoji", "a link card",
// "a question mark", "@mentions", "#hashtags", "quoting another post".
const std::vector<Feature>& feature_table();

struct Spread {
  int64_t median = 0;
  int64_t p25 = 0;
  int64_t p75 = 0;
};
struct Engagement {
  size_t posts = 0;
  double median_pct = 0;
  double p75_pct = 0;
};
struct Contrast {
  std::string feature;
  std::string top;
  std::string rest;
};
struct TopQuarter {
  size_t top = 0;
  size_t rest = 0;
  std::vector<Contrast> contrasts;
};
struct Timing {
  size_t posts = 0;
  std::vector<size_t> by_hour;     // 24, hour 0 first
  std::vector<size_t> by_weekday;  // 7, Monday first
  std::string peak;
};
struct Stats {
  size_t posts = 0;
  size_t authors = 0;
  Spread chars;
  Spread lines;
  int64_t line_breaks_pct = 0;
  int64_t emoji_pct = 0;
  int64_t link_card_pct = 0;
  int64_t question_pct = 0;
  int64_t mention_pct = 0;
  int64_t hashtag_pct = 0;
  int64_t media_none_pct = 0;
  int64_t media_image_pct = 0;
  int64_t media_video_pct = 0;
  std::optional<int64_t> median_video_seconds;
  int64_t quote_pct = 0;
  std::optional<Engagement> engagement;
  std::optional<TopQuarter> top_quarter;
  std::optional<Timing> timing;
  std::vector<std::string> notes;
};
// Every member in the record's order, absent ones as null.
ordered_json to_json(const Stats& stats);

// The posts a skill is compiled from, with their source.
struct SourcePosts {
  Source source;
  std::vector<social::StoredPost> posts;
};
// Reads the posts for a kind and key; a message for the user when there are
// none or too few.
Result<SourcePosts> source_posts(const storage::Storage& store, std::string_view kind, std::string_view key);
// Non-blank posts, the first of each id and of each normalized text.
std::vector<social::StoredPost> distinct_posts(std::vector<social::StoredPost> posts);
Spread spread(std::vector<int64_t> values);
Stats measure(const std::vector<social::StoredPost>& posts);
// The MEASURED lines, also written under "Measured" in SKILL.md.
std::vector<std::string> measured_lines(const Stats& stats);
// (likes + reposts + replies) × 100 / views for posts with 500+ views.
std::optional<double> engagement_rate(const social::StoredPost& post);
// A rate as the lines write it: "12%", "2.5%", "0.67%".
std::string rate_text(double rate);
// "12 likes · 3 replies · 900 views · engagement 1.7%"; empty without counts.
std::string stats_line(const social::StoredPost& post);
// The posting time in local time, when it is known to the hour.
std::optional<std::tm> posted_local(const social::StoredPost& post);

// ---- The material and the model's reply ----

// What the model is shown, and the post behind each token ("P1" -> id).
struct Material {
  std::string text;
  std::map<std::string, std::string> tokens;
};
// The engaged posts by rate, then the rest newest first; at most 150.
std::vector<const social::StoredPost*> shown_posts(const std::vector<social::StoredPost>& posts);
Material material(const Source& source, const Stats& stats, const std::vector<social::StoredPost>& posts);
// The skill prompt and the kind's section list.
std::string system_text(std::string_view kind);

// The reply as read (a function cannot share the name verify with a
// namespace, so the records sit beside it).
struct RawBullet {
  std::string text;
  nlohmann::json evidence;  // null when missing
};
struct RawSection {
  std::string title;
  std::vector<RawBullet> bullets;
};
struct RawSkill {
  std::string name;
  std::string description;
  std::vector<RawSection> sections;
};
// One JSON object read strictly; errors name the record ("invalid type:
// string \"x\", expected struct RawSection").
Result<RawSkill> read_raw(std::string_view json_text);

struct Bullet {
  std::string text;
  std::vector<std::string> evidence;  // post ids, first citation first
};
struct Section {
  std::string name;
  std::vector<Bullet> bullets;
};
struct Verified {
  std::string name;
  std::string description;
  std::vector<Section> sections;
  std::vector<std::string> dropped;
};
// Keeps what cites shown posts, states only measured numbers and lifts no
// sentence; fails when the reply cannot be read or nothing survives.
Result<Verified> verify(std::string_view reply, const Material& material);
// The text without its post tokens and the brackets that held them.
std::string strip_citations(std::string_view text);
// The post ids of the tokens in the evidence text, each once, first
// citation first; tokens not in the table are ignored.
std::vector<std::string> cited_posts(std::string_view evidence_text, const std::map<std::string, std::string>& tokens);

// ---- Laying out the files ----

// (name, "## name\n\n- bullet _(seen in n posts)_ ...") per section.
std::vector<std::pair<std::string, std::string>> render_section(const std::vector<Section>& sections);
// {bullet, posts, section} per kept bullet.
nlohmann::json evidence_entries(const std::vector<Section>& sections);

// A section the user pinned in the previous SKILL.md: its title and its
// text from the heading line on.
struct Pinned {
  std::string title;
  std::string text;
};
// The pinned section being read while walking a file.
struct OpenPinned {
  std::string title;
  std::vector<std::string> lines;
};
// Closes the open section into the list.
void finish_pinned(std::optional<OpenPinned>& open, std::vector<Pinned>& pinned);
// The pinned sections of a previous SKILL.md, in file order.
std::vector<Pinned> pinned_sections(std::string_view skill_md);
// The version in a SKILL.md's front matter; 0 when there is none, when it
// is no whole number, or when one more would overflow.
int64_t front_matter_version(std::string_view skill_md);

// Appends the post when its author is under the cap and it is not chosen yet.
void admit_example(std::map<std::string, size_t>& per_author, std::optional<size_t> cap,
                   const social::StoredPost& post, std::vector<const social::StoredPost*>& chosen);
// The engaged posts by rate while fewer than 12, then the newest while
// fewer than 15.
std::vector<const social::StoredPost*> pick_examples(std::string_view kind, const Stats& stats,
                                                     const std::vector<social::StoredPost>& posts);

// RFC 3339 local time with whole seconds ("2025-03-04T14:05:09+01:00");
// empty when it cannot be represented.
std::string local_rfc3339(int64_t ms);

// ---- Compiling ----

struct Compiled {
  std::string id;
  std::string name;
  std::string folder;
  std::vector<std::string> dropped;
  int64_t version = 0;
  size_t posts = 0;
  size_t sections = 0;
  size_t bullets = 0;
  size_t pinned = 0;
};

// The ids being compiled now, copied under the set's lock.
std::set<std::string> compiling();
bool is_compiling(std::string_view id);

// Checks the source at once, then compiles on a thread of its own and
// announces the outcome with "skills-changed". "That skill is already being
// compiled." while the same id compiles.
Result<void> compile_soon(shell::App& app, std::string_view kind, std::string_view key);
// compile with the account's skills folder and the current time.
Result<Compiled> compile_now(shell::App& app, std::string_view kind, std::string_view key);
// Returns once no compile started by compile_soon is still running (the
// orderly exit, and tests that must not outlive a compile's thread).
void wait_for_compiles();
Result<Compiled> compile(const storage::Storage& store, std::string_view kind, std::string_view key,
                         const std::filesystem::path& root, int64_t now);

// ---- Listing, reading and editing ----

struct SkillInfo {
  std::string id;
  std::string kind;
  std::string name;
  std::string folder;
  Source source;
  int64_t version = 0;
  int64_t posts = 0;
  int64_t compiled_at = 0;
  int64_t updated_at = 0;
  bool compiling = false;
};
// An unreadable source gives a Source with four empty fields.
SkillInfo info_from_row(const storage::SkillRow& row, const std::set<std::string>& compiling);
ordered_json to_json(const SkillInfo& info);

struct SkillFiles {
  std::string skill_md;
  std::string examples_md;
  std::string stats_json;
};
ordered_json to_json(const SkillFiles& files);

// Every skill, most recently updated first.
std::vector<SkillInfo> list(const storage::Storage& store);
// The skill the words name: exact name or id, then containment, then kind.
std::optional<SkillInfo> find(const storage::Storage& store, std::string_view words);
// The three files; a file that cannot be read gives an empty text.
Result<SkillFiles> read_files(const storage::Storage& store, const std::filesystem::path& root, std::string_view id);
// Rewrites one model-written section as the user's own, marked "(pinned)".
Result<void> save_section(const storage::Storage& store, const std::filesystem::path& root, std::string_view id,
                          std::string_view title, std::string_view body);
// Removes the folder, then the row.
Result<void> remove_skill(const storage::Storage& store, const std::filesystem::path& root, std::string_view id);
// The kept versions, highest first.
std::vector<int64_t> versions(const storage::Storage& store, const std::filesystem::path& root, std::string_view id);

}  // namespace skills
