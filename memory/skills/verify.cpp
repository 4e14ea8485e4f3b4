// Checks on the model's skill: each bullet must cite a post it was shown,
// state only numbers the code measured and lift no whole sentence; what
// fails is dropped with a one-line reason.
#include <set>

#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "memory/portrait/portrait.h"
#include "memory/skills/inner.h"
#include "memory/skills/skills.h"

namespace skills {
namespace {

constexpr size_t kMaxSections = 8;
constexpr size_t kMaxBullets = 7;
constexpr size_t kLiftedWords = 13;

const rx::Regex& token_pattern() {
  static const rx::Regex r = rx::Regex::must(R"(\bP\d+\b)");
  return r;
}
const rx::Regex& bracketed_tokens() {
  static const rx::Regex r = rx::Regex::must(R"(\s*[(\[]\s*(?:P\d+|[,;/&]|and|\s)+[)\]])");
  return r;
}
const rx::Regex& empty_brackets() {
  static const rx::Regex r = rx::Regex::must(R"(\s*[(\[][\s,;/&]*[)\]])");
  return r;
}
const rx::Regex& quotation_pattern() {
  static const rx::Regex r = rx::Regex::must("\"([^\"]+)\"|\u201C([^\u201D]+)\u201D");
  return r;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // g++ 12 reports the copy inside replace as overlapping itself (a known
  // false report for constant arguments); it never does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
#pragma GCC diagnostic pop
  return s;
}

// The most words inside one quoted stretch of the text.
size_t longest_quote(std::string_view text) {
  size_t most = 0;
  for (const auto& m : quotation_pattern().find_all(text)) {
    std::string_view inside = m.group(text, 1);
    if (inside.empty()) inside = m.group(text, 2);
    most = std::max(most, text::split_white(inside).size());
  }
  return most;
}

Result<std::vector<RawBullet>> read_bullets(const nlohmann::json& section) {
  std::vector<RawBullet> out;
  auto it = section.find("bullets");
  if (it == section.end()) return out;
  if (!it->is_array()) return fail("invalid type: {}, expected a sequence", inner::found_text(*it));
  for (const auto& b : *it) {
    if (!b.is_object()) return fail("invalid type: {}, expected struct RawBullet", inner::found_text(b));
    RawBullet bullet;
    bullet.text = TRY(inner::text_member(b, "text", false));
    if (auto e = b.find("evidence"); e != b.end()) bullet.evidence = *e;
    out.push_back(std::move(bullet));
  }
  return out;
}

}  // namespace

Result<RawSkill> read_raw(std::string_view json_text) {
  auto j = TRY(inner::parse_record(json_text));
  if (!j.is_object()) return fail("invalid type: {}, expected struct RawSkill", inner::found_text(j));
  RawSkill raw;
  raw.name = TRY(inner::text_member(j, "name", false));
  raw.description = TRY(inner::text_member(j, "description", false));
  if (auto it = j.find("sections"); it != j.end()) {
    if (!it->is_array()) return fail("invalid type: {}, expected a sequence", inner::found_text(*it));
    for (const auto& s : *it) {
      if (!s.is_object()) return fail("invalid type: {}, expected struct RawSection", inner::found_text(s));
      RawSection section;
      section.title = TRY(inner::text_member(s, "title", false));
      section.bullets = TRY(read_bullets(s));
      raw.sections.push_back(std::move(section));
    }
  }
  return raw;
}

std::string strip_citations(std::string_view text) {
  auto none = [](const rx::Match&) { return std::string(); };
  std::string s = bracketed_tokens().replace_all(text, none);
  s = token_pattern().replace_all(s, none);
  s = empty_brackets().replace_all(s, none);
  std::string joined;
  for (const auto& w : text::split_white(s)) joined += (joined.empty() ? "" : " ") + w;
  joined = replace_all(std::move(joined), " .", ".");
  joined = replace_all(std::move(joined), " ,", ",");
  joined = replace_all(std::move(joined), " )", ")");
  return std::string(text::trim_ends(
      joined, [](int32_t c) { return c == ',' || c == ';' || text::is_white_space(c); }));
}

std::vector<std::string> cited_posts(std::string_view evidence_text, const std::map<std::string, std::string>& tokens) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& m : token_pattern().find_all(evidence_text)) {
    const std::string token(evidence_text.substr(m.begin, m.end - m.begin));
    if (!seen.insert(token).second) continue;
    if (auto it = tokens.find(token); it != tokens.end()) out.push_back(it->second);
  }
  return out;
}

Result<Verified> verify(std::string_view reply, const Material& material) {
  const size_t open = reply.find('{'), close = reply.rfind('}');
  const size_t begin = open == std::string_view::npos ? 0 : open;
  const size_t end = close == std::string_view::npos ? reply.size() : close + 1;
  const std::string_view part = end > begin ? reply.substr(begin, end - begin) : std::string_view();
  auto raw = read_raw(part);
  if (!raw) return fail("The model's answer could not be read as a skill: {}", raw.error());

  Verified v;
  auto clean_field = [&](std::string_view text, size_t max, std::string_view what) {
    std::string out = shorten(strip_citations(text), max);
    if (auto n = portrait::numbers_in(out, material.text)) {
      v.dropped.push_back(fmt::format("the {} \"{}\": states {}, which was never measured", what, out, *n));
      out.clear();
    }
    return out;
  };
  v.name = clean_field(raw->name, 60, "name");
  v.description = clean_field(raw->description, 300, "description");

  std::set<std::string> titles, texts;
  for (size_t i = 0; i < raw->sections.size(); ++i) {
    const auto& rs = raw->sections[i];
    std::string title = strip_citations(rs.title);
    while (title.ends_with(':')) title.pop_back();
    title = shorten(title, 60);
    if (i >= kMaxSections) {
      v.dropped.push_back(fmt::format("section \"{}\": beyond the {}-section cap", title, kMaxSections));
      continue;
    }
    if (title.empty()) {
      v.dropped.push_back("a section without a title");
      continue;
    }
    const std::string lower = text::to_lower(title);
    if (lower == "measured" || lower == "how to use this skill") {
      v.dropped.push_back(fmt::format("section \"{}\": code writes that one", title));
      continue;
    }
    if (!titles.insert(lower).second) {
      v.dropped.push_back(fmt::format("section \"{}\": a second section by that name", title));
      continue;
    }
    Section section{title, {}};
    for (const auto& rb : rs.bullets) {
      const std::string body = shorten(strip_citations(rb.text), 500);
      if (body.empty()) continue;
      auto cited = cited_posts(jsonx::dump(rb.evidence), material.tokens);
      if (cited.empty()) {
        v.dropped.push_back(fmt::format("[{}] \"{}\": cites no post it was shown", title, body));
        continue;
      }
      if (auto n = portrait::numbers_in(body, material.text)) {
        v.dropped.push_back(fmt::format("[{}] \"{}\": states {}, which was never measured", title, body, *n));
        continue;
      }
      if (size_t words = longest_quote(body); words >= kLiftedWords) {
        v.dropped.push_back(
            fmt::format("[{}] \"{}\": quotes {} words, a whole sentence used as a template", title, body, words));
        continue;
      }
      if (!texts.insert(normalized_text(body)).second) continue;
      if (section.bullets.size() >= kMaxBullets) {
        v.dropped.push_back(fmt::format("[{}] \"{}\": beyond the {}-bullet cap", title, body, kMaxBullets));
        continue;
      }
      section.bullets.push_back(Bullet{body, std::move(cited)});
    }
    if (!section.bullets.empty()) v.sections.push_back(std::move(section));
  }
  if (v.sections.empty()) {
    std::string reasons;
    for (const auto& d : v.dropped) reasons += (reasons.empty() ? "" : "; ") + d;
    return fail("Nothing the model wrote survived the checks ({} dropped): {}", v.dropped.size(), reasons);
  }
  return v;
}

}  // namespace skills
