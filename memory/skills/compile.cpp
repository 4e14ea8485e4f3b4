// Compiling a skill: the material and prompt the model sees, its checked
// reply laid out as SKILL.md with the code-written and pinned sections, the
// examples and stats files, the archive of the previous version and the
// row; compiles run one per skill on threads of their own.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/lines.h"
#include "core/text.h"
#include "memory/skills/inner.h"
#include "memory/skills/skills.h"
#include "models/openai.h"
#include "storage/storage.h"

namespace skills {
namespace {

constexpr size_t kShown = 150;
constexpr size_t kExamples = 15;
constexpr size_t kEngagedExamples = 12;

std::mutex compiling_mutex;
std::set<std::string> compiling_ids;
// Compile threads still running, for wait_for_compiles.
std::mutex running_mutex;
std::condition_variable running_done;
size_t running = 0;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

std::optional<int64_t> whole_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (negative ? v < (INT64_MIN + d) / 10 : v > (INT64_MAX - d) / 10) return std::nullopt;
    v = negative ? v * 10 - d : v * 10 + d;
  }
  return v;
}

// Newest first by posting time, or by when the post was last seen.
int64_t recency(const social::StoredPost& p) { return p.posted_at.value_or(p.last_seen_at); }

std::vector<const social::StoredPost*> newest_first(const std::vector<social::StoredPost>& posts, bool engaged_out) {
  std::vector<const social::StoredPost*> out;
  for (const auto& p : posts)
    if (!engaged_out || !engagement_rate(p)) out.push_back(&p);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return recency(*a) > recency(*b); });
  return out;
}

std::vector<const social::StoredPost*> by_rate(const std::vector<social::StoredPost>& posts) {
  std::vector<std::pair<double, const social::StoredPost*>> rated;
  for (const auto& p : posts)
    if (auto r = engagement_rate(p)) rated.emplace_back(*r, &p);
  std::stable_sort(rated.begin(), rated.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) > 0; });
  std::vector<const social::StoredPost*> out;
  for (const auto& r : rated) out.push_back(r.second);
  return out;
}

std::string kept_flags(const social::StoredPost& p) {
  if (p.bookmarked && p.liked) return "bookmarked and liked";
  if (p.bookmarked) return "bookmarked";
  if (p.liked) return "liked";
  return "";
}

std::string media_text(const social::StoredPost& p) {
  std::vector<std::string> parts;
  for (const auto& m : p.media) parts.push_back(shorten(m, 100));
  return join(parts, ", ");
}

std::string format_local(const std::tm& tm, const char* pattern) {
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string example_date(const social::StoredPost& p) {
  if (!p.posted_at) return "date unknown";
  auto tm = inner::local_time(*p.posted_at);
  if (!tm) return "date unknown";
  return format_local(*tm, p.posted_precision == "day" ? "%-d %b %Y" : "%-d %b %Y, around %H:00");
}

std::string usage_sentence(const Source& source) {
  if (source.kind == "pattern")
    return fmt::format("Use this skill when writing a post like the ones in \"{}\": follow the structure, lean on "
                       "what the best ones do differently, and check the draft against the checklist.",
                       source.label);
  if (source.kind == "style")
    return fmt::format("Use this skill to write in the manner of {}: the voice, structure and moves above -- never "
                       "their sentences.",
                       source.label);
  if (source.kind == "taste")
    return "These are other people's posts that you chose to keep. Use this skill when drafting a post of your own, "
           "to check it against what you yourself find worth saving: the topics, formats and openings above.";
  return "Use this skill when drafting as yourself, so the draft sounds like you and leans on what has worked for "
         "you.";
}

std::string measured_section(const Stats& stats) {
  std::string out = "## Measured\n\nCounted by code from the posts, never estimated.\n";
  for (const auto& line : measured_lines(stats))
    out += "\n" + (line.starts_with("  ") ? line : "- " + line);
  return out;
}

std::string usage_section(const Source& source) {
  return "## How to use this skill\n\n" + usage_sentence(source) +
         "\n\nBorrow the moves, never the words: examples.md holds the posts it was learned from, for reference "
         "only. The numbers under Measured were counted from the posts, not estimated.\n\nTo keep your own edits "
         "through a recompile, add \"(pinned)\" to the end of a section's heading: that section is carried over "
         "word for word.";
}

struct Kind {
  std::string_view name;
  std::string_view opening;
  std::vector<std::pair<std::string_view, std::string_view>> sections;
};

constexpr std::string_view kVoiceLine = "register, stance, rhythm, person, how they address the reader";

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"voice",
       "THIS SKILL: VOICE. These are the reader's own posts. The skill describes how they write, so drafts sound like "
       "them. Sections, in this order:",
       {{"Voice", kVoiceLine},
        {"Structure", "how their posts are built, from the first line to the last"},
        {"Signature moves", "recurring devices, each shown with a short fragment"},
        {"What works for you",
         "from the top-quarter comparison in MEASURED and from reading their best posts against the rest"},
        {"Never", "what they do not do that a generic writer would"}}},
      {"style",
       "THIS SKILL: STYLE. These are one author's posts. The skill describes how they write, so a draft can take on "
       "the manner without copying the words. Sections, in this order:",
       {{"Voice", kVoiceLine},
        {"Structure", "how a post is built, from the first line to the last"},
        {"Signature moves", "the recurring devices that make a post recognisably theirs, each shown with a short "
                            "fragment"},
        {"Never", "what they do not do -- words, formats or moves absent from their posts that a generic writer "
                  "would reach for"}}},
      {"pattern",
       "THIS SKILL: PATTERN. These posts were collected as examples of one kind of post. The skill is the recipe for "
       "writing one. Sections, in this order:",
       {{"Structure", "the parts these posts have, in order, and how long each runs"},
        {"Hooks", "the openings that recur, with short quoted fragments"},
        {"Formats and media", "what is attached and how it is used"},
        {"Timing", "when they go up -- only from MEASURED and the posting times shown; leave it empty if MEASURED "
                   "says time was not measured"},
        {"What the best ones do differently",
         "from the top-quarter comparison in MEASURED and from reading the top posts against the rest"},
        {"Checklist", "short imperative lines to check a draft against"}}},
      {"taste",
       "THIS SKILL: TASTE. These are other people's posts that the reader bookmarked or liked -- what they chose to "
       "keep. The skill describes what makes a post worth keeping for THIS reader, so that what they write "
       "themselves is something they would save. Sections, in this order:",
       {{"What you save", "the topics, themes and kinds of value (a how-to, a hard-won lesson, a contrarian take, a "
                          "resource list, a demo...) that recur"},
        {"Formats that stop you", "shapes and media -- threads, lists, a single line, a screenshot, a video, a quote "
                                  "of another post -- and what they carry"},
        {"Hooks and openings", "how the first line earns the rest, with short quoted fragments"},
        {"What this says about what to post", "concrete moves for the reader's own posts, drawn from the above"}}},
  };
  return all;
}

constexpr std::string_view kSkillPrompt =
    "You turn a set of social posts (from X or LinkedIn; PLATFORM says which) into a writing skill: a short, specific "
    "guide that a later step follows when it drafts new posts. You are given measurements counted by code, then the "
    "posts. Each post has a token (P1, P2, ...), its author's handle, how it did, its media, and its text.\n\n"
    "WHAT A GOOD BULLET IS\n"
    "- Specific and quotable. Name the move and show it with a few words of real phrasing in quotes: an opening "
    "shape like \"Most people think X. They're wrong.\" or a closing shape like \"Bookmark this for later.\" A "
    "bullet that would fit any account on any site is too generic -- leave it out.\n"
    "- Never generic advice: no \"be authentic\", \"add value\", \"use a strong hook\", \"engage your audience\", "
    "\"keep it concise\", \"tell a story\". Say WHAT the hook is, how these posts do it, and what makes it land.\n"
    "- Quote fragments, not sentences. At most 8 words in any quote. Never reproduce a whole sentence from one "
    "author as a template to fill in; describe the move and show it with a fragment. Prefer a pattern several "
    "authors share to one author's habit.\n"
    "- Grounded. Every bullet cites the tokens of the posts that show it -- two or more when the pattern really "
    "repeats. Never cite a token you were not shown.\n"
    "- Numbers only as given. Use a number only if it appears in MEASURED or in the posts, copied exactly as "
    "written there (\"40%\", \"212 characters\"). Never compute, round, add up or estimate a new number. When "
    "MEASURED says something was not measured, say nothing numeric about it.\n"
    "- Everything countable has already been counted. Your job is what the text means: topics, angles, framing, "
    "tone, the kind of hook, what a post promises and how it pays it off.\n"
    "- Plain words, to the reader, one or two sentences per bullet.\n"
    "- 3 to 6 bullets per section. Fewer when the evidence is thin: an empty section is better than a padded one. "
    "Do not write sections called \"Measured\" or \"How to use this skill\"; code writes those.\n\n"
    "`name`: a short title for the skill, 2 to 5 words. `description`: one line saying what the skill captures and "
    "when to use it, starting with \"Use when\".\n\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"name\": \"...\", \"description\": \"Use when ...\", \"sections\": [{\"title\": \"...\", \"bullets\": "
    "[{\"text\": \"...\", \"evidence\": [\"P3\", \"P9\"]}]}]}";

std::string skill_md(const std::string& id, const std::string& name, const std::string& description,
                     const Source& source, const std::string& compiled_at, size_t posts, int64_t version,
                     const std::vector<std::string>& sections) {
  std::string out = "---\n";
  out += "name: " + id + "\n";
  out += "description: " + yaml_quote(description) + "\n";
  out += "kind: " + source.kind + "\n";
  out += "source: " + yaml_quote(source.label) + "\n";
  out += "compiled_at: " + compiled_at + "\n";
  out += fmt::format("posts: {}\n", posts);
  out += fmt::format("version: {}\n", version);
  out += "---\n\n# " + name + "\n\n" + description + "\n\n" + join(sections, "\n\n") + "\n";
  return out;
}

std::string examples_md(const std::string& name, const std::vector<const social::StoredPost*>& examples) {
  std::vector<std::string> lines = {
      "# Examples: " + name, "",
      "The real posts this skill was learned from: the best by engagement first (posts with 500+ views, at most 2 "
      "per author when there are several), then the most recent. For reference only -- borrow the moves, never the "
      "words."};
  for (size_t i = 0; i < examples.size(); ++i) {
    const auto& p = *examples[i];
    lines.push_back("");
    lines.push_back(fmt::format("## {}. @{} \u00b7 {}", i + 1, p.handle, example_date(p)));
    lines.push_back("");
    if (auto s = stats_line(p); !s.empty()) lines.push_back(s);
    std::vector<std::string> details;
    if (!p.media.empty()) details.push_back("Media: " + media_text(p));
    if (p.quoted_handle && !p.quoted_handle->empty()) details.push_back("Quotes @" + *p.quoted_handle);
    if (p.card && !text::trim(*p.card).empty()) details.push_back("Link card");
    if (auto f = kept_flags(p); !f.empty()) details.push_back("You " + f + " it");
    if (!details.empty()) lines.push_back(join(details, " \u00b7 "));
    if (!p.url.empty())
      lines.push_back(fmt::format("[Open on {}]({})", p.platform == "linkedin" ? "LinkedIn" : "X", p.url));
    lines.push_back("");
    const std::string body = text::trim(p.text);
    for (auto line : text::lines_of(body)) lines.push_back(line.empty() ? ">" : "> " + std::string(line));
  }
  return join(lines, "\n") + "\n";
}

// A failure as the log may show it: the reader's and the checks' messages
// carry the model's words, the others are the system's own.
std::string loggable(const std::string& error) {
  if (error.starts_with("The model's answer could not be read") || error.starts_with("Nothing the model wrote"))
    return vlog::content(error);
  return error;
}

}  // namespace

std::set<std::string> compiling() {
  std::lock_guard lock(compiling_mutex);
  return compiling_ids;
}

bool is_compiling(std::string_view id) {
  std::lock_guard lock(compiling_mutex);
  return compiling_ids.contains(std::string(id));
}

std::vector<const social::StoredPost*> shown_posts(const std::vector<social::StoredPost>& posts) {
  auto out = by_rate(posts);
  for (auto* p : newest_first(posts, true)) out.push_back(p);
  if (out.size() > kShown) out.resize(kShown);
  return out;
}

Material material(const Source& source, const Stats& stats, const std::vector<social::StoredPost>& posts) {
  Material m;
  const std::string platform = source.kind == "pattern" && source.platform.empty()
                                   ? "a collection; each post's handle shows where it is from (LinkedIn profiles "
                                     "look like in/name)"
                                   : source.platform == "linkedin" ? "LinkedIn" : "X";
  m.text = fmt::format("SKILL KIND: {}\nPLATFORM: {}\nSOURCE: {}\n\nMEASURED (counted by code)\n", source.kind,
                       platform, source.label);
  for (const auto& line : measured_lines(stats)) m.text += "- " + line + "\n";
  const auto shown = shown_posts(posts);
  m.text += fmt::format("\nPOSTS ({} shown: best engagement first, then the rest, newest first). Cite them by "
                        "token.\n",
                        shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& p = *shown[i];
    const std::string token = fmt::format("P{}", i + 1);
    m.tokens[token] = p.id;
    std::vector<std::string> head = {token + " @" + p.handle};
    if (source.kind == "taste")
      if (auto f = kept_flags(p); !f.empty()) head.push_back(f);
    if (auto s = stats_line(p); !s.empty()) head.push_back(s);
    if (!p.media.empty()) head.push_back("media: " + media_text(p));
    if (p.card && !text::trim(*p.card).empty()) head.push_back("link card: " + shorten(text::trim(*p.card), 120));
    if (auto tm = posted_local(p))
      head.push_back(fmt::format("posted {} {:02}h", inner::kWeekdays[(tm->tm_wday + 6) % 7], tm->tm_hour));
    if (p.truncated) head.push_back("text cut short on the page");
    m.text.append("\n").append(join(head, " \u00b7 ")).append("\n");
    const std::string body = shorten(text::trim(p.text), 1500);
    for (auto line : text::lines_of(body)) m.text += "    " + std::string(line) + "\n";
    if (p.quoted_handle && !p.quoted_handle->empty()) {
      std::string quoted = p.quoted_text.value_or("");
      std::replace(quoted.begin(), quoted.end(), '\n', ' ');
      m.text += fmt::format("    [quoting @{}: {}]\n", *p.quoted_handle, shorten(quoted, 200));
    }
  }
  return m;
}

std::string system_text(std::string_view kind) {
  const auto& all = kinds();
  const Kind* k = &all.front();
  for (const auto& c : all)
    if (c.name == kind) k = &c;
  std::string out = std::string(kSkillPrompt) + "\n\n" + std::string(k->opening);
  for (size_t i = 0; i < k->sections.size(); ++i)
    out += fmt::format("\n{}. \"{}\": {}.", i + 1, k->sections[i].first, k->sections[i].second);
  return out;
}

std::vector<std::pair<std::string, std::string>> render_section(const std::vector<Section>& sections) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : sections) {
    std::string md = "## " + s.name + "\n";
    for (const auto& b : s.bullets)
      md += fmt::format("\n- {} _(seen in {} post{})_", b.text, b.evidence.size(), b.evidence.size() == 1 ? "" : "s");
    out.emplace_back(s.name, std::move(md));
  }
  return out;
}

nlohmann::json evidence_entries(const std::vector<Section>& sections) {
  auto out = nlohmann::json::array();
  for (const auto& s : sections)
    for (const auto& b : s.bullets) out.push_back({{"section", s.name}, {"bullet", b.text}, {"posts", b.evidence}});
  return out;
}

void finish_pinned(std::optional<OpenPinned>& open, std::vector<Pinned>& pinned) {
  if (!open) return;
  std::string text;
  for (size_t i = 0; i < open->lines.size(); ++i) text += (i ? "\n" : "") + open->lines[i];
  pinned.push_back(Pinned{open->title, std::string(text::trim_end(text))});
  open.reset();
}

std::vector<Pinned> pinned_sections(std::string_view skill_md) {
  std::string_view body = skill_md;
  if (skill_md.starts_with("---\n"))
    if (auto end = skill_md.find("\n---\n", 3); end != std::string_view::npos) body = skill_md.substr(end + 5);
  std::vector<Pinned> pinned;
  std::optional<OpenPinned> open;
  bool in_fence = false;
  for (auto line : text::lines_of(body)) {
    if (inner::fence_line(line)) in_fence = !in_fence;
    if (in_fence || inner::fence_line(line)) {
      if (open) open->lines.emplace_back(line);
      continue;
    }
    if (line.starts_with("## ") || line.starts_with("# ")) {
      finish_pinned(open, pinned);
      if (line.starts_with("## ")) {
        const std::string title = text::trim(line.substr(3));
        if (title.size() >= 8 && text::ascii_iequal(std::string_view(title).substr(title.size() - 8), "(pinned)"))
          open = OpenPinned{text::trim(std::string_view(title).substr(0, title.size() - 8)), {std::string(line)}};
      }
      continue;
    }
    if (open) open->lines.emplace_back(line);
  }
  finish_pinned(open, pinned);
  return pinned;
}

int64_t front_matter_version(std::string_view skill_md) {
  if (!skill_md.starts_with("---\n")) return 0;
  for (auto line : text::lines_of(skill_md.substr(4))) {
    if (line == "---") break;
    if (!line.starts_with("version:")) continue;
    auto v = whole_number(text::trim(line.substr(8)));
    // One more must still fit: a number at the very top counts as none.
    if (!v || *v == INT64_MAX) return 0;
    return *v;
  }
  return 0;
}

void admit_example(std::map<std::string, size_t>& per_author, std::optional<size_t> cap,
                   const social::StoredPost& post, std::vector<const social::StoredPost*>& chosen) {
  const std::string key = text::to_lower(post.handle);
  size_t& count = per_author[key];
  if (cap && count >= *cap) return;
  for (const auto* c : chosen)
    if (c->id == post.id) return;
  ++count;
  chosen.push_back(&post);
}

std::vector<const social::StoredPost*> pick_examples(std::string_view kind, const Stats& stats,
                                                     const std::vector<social::StoredPost>& posts) {
  std::optional<size_t> cap;
  if (kind != "style" && kind != "voice" && stats.authors >= 2) cap = 2;
  std::map<std::string, size_t> per_author;
  std::vector<const social::StoredPost*> chosen;
  for (const auto* p : by_rate(posts)) {
    if (chosen.size() >= kEngagedExamples) break;
    admit_example(per_author, cap, *p, chosen);
  }
  for (const auto* p : newest_first(posts, false)) {
    if (chosen.size() >= kExamples) break;
    admit_example(per_author, cap, *p, chosen);
  }
  return chosen;
}

std::string local_rfc3339(int64_t ms) {
  auto tm = inner::local_time(ms);
  if (!tm) return "";
  const long off = tm->tm_gmtoff;
  const long mins = (off < 0 ? -off : off) / 60;
  return format_local(*tm, "%Y-%m-%dT%H:%M:%S") +
         fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', mins / 60, mins % 60);
}

Result<Compiled> compile(const storage::Storage& store, std::string_view kind, std::string_view key,
                         const std::filesystem::path& root, int64_t now) {
  auto src = TRY(source_posts(store, kind, key));
  const Source& source = src.source;
  const auto& posts = src.posts;
  const Stats stats = measure(posts);
  const Material mat = material(source, stats, posts);
  const std::string reply =
      TRY(openai::require_reasoning_backend(system_text(source.kind), mat.text, "json", "skill"));
  const Verified verified = TRY(verify(reply, mat));

  const std::string id = skill_id(source);
  const auto folder = root / id;
  // The id holds only a-z, 0-9 and hyphens, but the folder or its archive
  // may have been replaced by a link since the last compile.
  if (inner::is_link(folder) || inner::is_link(folder / "versions")) return fail(inner::unexpected_folder(id));
  std::error_code ec;
  std::filesystem::create_directories(folder / "versions", ec);
  if (ec) return fail("could not create {}: {}", (folder / "versions").string(), ec.message());
  if (inner::is_link(folder) || inner::is_link(folder / "versions")) return fail(inner::unexpected_folder(id));

  const auto previous = inner::read_text(folder / "SKILL.md");
  int64_t base = std::max<int64_t>(storage::skill_version(store, id), 0);
  if (base == INT64_MAX) base = 0;
  std::vector<Pinned> pinned;
  if (previous) {
    base = std::max(base, front_matter_version(*previous));
    pinned = pinned_sections(*previous);
    TRY(write_file(folder / "versions" / fmt::format("SKILL.{}.md", std::max<int64_t>(base, 1)), *previous));
  }
  const int64_t version = base + 1;
  const std::string name = verified.name.empty() ? source.label : verified.name;
  const std::string description = verified.description.empty()
                                      ? fmt::format("Use when drafting a post that should draw on {}.", source.label)
                                      : verified.description;
  const std::string compiled_at = local_rfc3339(now);

  auto rendered = render_section(verified.sections);
  rendered.emplace_back("Measured", measured_section(stats));
  rendered.emplace_back("How to use this skill", usage_section(source));
  for (const auto& p : pinned) {
    auto same = std::find_if(rendered.begin(), rendered.end(),
                             [&](const auto& s) { return text::ascii_iequal(s.first, p.title); });
    if (same != rendered.end()) {
      same->second = p.text;
    } else {
      auto measured = std::find_if(rendered.begin(), rendered.end(), [](const auto& s) { return s.first == "Measured"; });
      rendered.insert(measured, {p.title, p.text});
    }
  }
  std::vector<std::string> sections;
  for (auto& s : rendered) sections.push_back(std::move(s.second));

  const auto examples = pick_examples(source.kind, stats, posts);
  nlohmann::json example_ids = nlohmann::json::array();
  for (const auto* p : examples) example_ids.push_back(p->id);
  const nlohmann::json stats_file = {
      {"compiled_at", compiled_at},
      {"dropped", verified.dropped},
      {"evidence", evidence_entries(verified.sections)},
      {"examples", example_ids},
      {"kind", source.kind},
      {"posts", posts.size()},
      {"source", nlohmann::json(to_json(source))},
      {"stats", nlohmann::json(to_json(stats))},
      {"version", version},
  };

  TRY(write_file(folder / "SKILL.md",
                 skill_md(id, name, description, source, compiled_at, posts.size(), version, sections)));
  TRY(write_file(folder / "examples.md", examples_md(name, examples)));
  TRY(write_file(folder / "stats.json",
                 stats_file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"));
  TRY(storage::upsert_skill(store, id, source.kind, name, id, source_text(source), version,
                            static_cast<int64_t>(posts.size()), now));

  Compiled c;
  c.id = id;
  c.name = name;
  c.folder = folder.string();
  c.dropped = verified.dropped;
  c.version = version;
  c.posts = posts.size();
  c.sections = verified.sections.size();
  for (const auto& s : verified.sections) c.bullets += s.bullets.size();
  c.pinned = pinned.size();
  return c;
}

Result<Compiled> compile_now(shell::App& app, std::string_view kind, std::string_view key) {
  auto store = TRY(app.state<storage::Storage>());
  auto c = TRY(compile(*store, kind, key, root_dir(), vclock::get().now_ms()));
  vlog::info("skills", "{} v{}: {} section(s), {} bullet(s) from {} post(s); {} pinned kept, {} dropped", c.id,
             c.version, c.sections, c.bullets, c.posts, c.pinned, c.dropped.size());
  // The reasons quote what the model wrote, which may quote the posts.
  for (const auto& d : c.dropped) vlog::info("skills", "  dropped: {}", vlog::content(d));
  return c;
}

Result<void> compile_soon(shell::App& app, std::string_view kind, std::string_view key) {
  auto store = TRY(app.state<storage::Storage>());
  auto src = TRY(source_posts(*store, kind, key));
  const std::string id = skill_id(src.source);
  {
    std::lock_guard lock(compiling_mutex);
    if (!compiling_ids.insert(id).second) return fail("That skill is already being compiled.");
  }
  {
    std::lock_guard lock(running_mutex);
    ++running;
  }
  // The thread owns its copies; the application lives for the whole run.
  std::thread([&app, kind = std::string(kind), key = src.source.key, id] {
    Result<Compiled> done = fail("");
    try {
      done = compile_now(app, kind, key);
    } catch (const std::exception& e) {
      done = fail("the compile stopped: {}", e.what());
    }
    {
      std::lock_guard lock(compiling_mutex);
      compiling_ids.erase(id);
    }
    try {
      if (!done) {
        vlog::info("skills", "{}: {}", id, loggable(done.error()));
        app.emit_ordered(kChangedEvent, ordered_json{{"id", id}, {"ok", false}, {"error", done.error()}});
      } else {
        app.emit_ordered(kChangedEvent, ordered_json{{"id", id},
                                                     {"ok", true},
                                                     {"version", done->version},
                                                     {"dropped", done->dropped.size()}});
      }
    } catch (const std::exception& e) {
      vlog::info("skills", "{}: the event could not be sent: {}", id, e.what());
    }
    std::lock_guard lock(running_mutex);
    --running;
    running_done.notify_all();
  }).detach();
  return {};
}

void wait_for_compiles() {
  std::unique_lock lock(running_mutex);
  running_done.wait(lock, [] { return running == 0; });
}

}  // namespace skills
