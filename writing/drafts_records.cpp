// The drafting records: strict readers of the model's replies, the JSON the
// pages receive, and the small text rules and orders of drafting.
#include "writing/drafts_records.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/platform_key.h"
#include "core/text.h"
#include "writing/drafts/drafts.h"

namespace drafts {
namespace {

using json = nlohmann::json;

std::string type_name(const json& v) { return v.is_null() ? "null" : v.type_name(); }

Result<std::string> text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) return fail("invalid type: {}, expected a string for `{}`", type_name(*it), key);
  return it->get<std::string>();
}

Result<std::vector<std::string>> texts_member(const json& object, std::string_view key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return fail("invalid type: {}, expected a sequence for `{}`", type_name(*it), key);
  for (const auto& v : *it) {
    if (!v.is_string()) return fail("invalid type: {}, expected a string in `{}`", type_name(v), key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The list of objects under key, each read by `read`.
template <class T, class Read>
Result<std::vector<T>> records_member(const json& object, std::string_view key, Read read) {
  std::vector<T> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return fail("invalid type: {}, expected a sequence for `{}`", type_name(*it), key);
  for (const auto& v : *it) {
    if (!v.is_object()) return fail("invalid type: {}, expected a record in `{}`", type_name(v), key);
    out.push_back(TRY(read(v)));
  }
  return out;
}

Result<json> reply_object(std::string_view reply) {
  auto j = TRY(jsonx::parse_strict(object_span(reply)));
  if (!j.is_object()) return fail("invalid type: {}, expected a record", type_name(j));
  return j;
}

ordered_json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

std::string_view object_span(std::string_view reply) {
  const size_t open = reply.find('{'), close = reply.rfind('}');
  const size_t from = open == std::string_view::npos ? 0 : open;
  const size_t to = close == std::string_view::npos ? reply.size() : close + 1;
  return to <= from ? std::string_view() : reply.substr(from, to - from);
}

Result<RawSet> read_raw_set(std::string_view reply) {
  const json j = TRY(reply_object(reply));
  RawSet set;
  set.drafts = TRY(records_member<RawDraft>(j, "drafts", [](const json& d) -> Result<RawDraft> {
    RawDraft raw;
    raw.angle = TRY(text_member(d, "angle"));
    raw.parts = TRY(texts_member(d, "parts"));
    raw.text = TRY(text_member(d, "text"));
    raw.first_reply = TRY(text_member(d, "first_reply"));
    raw.media = TRY(text_member(d, "media"));
    raw.uses = TRY(text_member(d, "uses"));
    return raw;
  }));
  return set;
}

namespace verify_assist {
Result<RawAssist> read_raw_assist(std::string_view reply) {
  const json j = TRY(reply_object(reply));
  RawAssist assist;
  assist.suggestions =
      TRY(records_member<RawSuggestion>(j, "suggestions", [](const json& s) -> Result<RawSuggestion> {
        RawSuggestion raw;
        raw.text = TRY(text_member(s, "text"));
        raw.why = TRY(text_member(s, "why"));
        return raw;
      }));
  return assist;
}
}  // namespace verify_assist

ordered_json to_json(const Check& check) {
  return ordered_json{{"label", check.label}, {"ok", check.ok}, {"note", check.note}};
}

ordered_json to_json(const std::vector<Check>& checks) {
  ordered_json out = ordered_json::array();
  for (const auto& c : checks) out.push_back(to_json(c));
  return out;
}

ordered_json to_json(const Draft& d) {
  return ordered_json{{"id", d.id},
                      {"angle", d.angle},
                      {"parts", d.parts},
                      {"first_reply", d.first_reply},
                      {"media", d.media},
                      {"uses", d.uses},
                      {"checks", to_json(d.checks)},
                      {"chars", d.chars},
                      {"status", d.status},
                      {"final_text", jsonx::or_null(d.final_text)},
                      {"platform", d.platform}};
}

StoredDraft draft_from_row(const storage::DraftRow& row) {
  StoredDraft out;
  out.topic = row.topic;
  out.created_at = row.created_at;
  out.origin = row.origin.value_or("studio");
  out.skills = row.skills.value_or("");
  out.posted_at = row.posted_at;
  Draft& d = out.draft;
  d.id = row.id;
  d.angle = row.angle;
  if (auto parts = jsonx::parse_strict(row.parts); parts && parts->is_array()) {
    for (const auto& p : *parts) {
      if (!p.is_string()) {
        d.parts.clear();
        break;
      }
      d.parts.push_back(p.get<std::string>());
    }
  }
  d.first_reply = row.first_reply;
  d.media = row.media;
  d.uses = row.uses;
  d.status = row.status;
  d.final_text = row.final_text;
  d.platform = row.platform.value_or("x");
  d.checks = checks(d.parts, d.platform);
  for (const auto& p : d.parts) d.chars += static_cast<int64_t>(text::char_count(p));
  return out;
}

ordered_json recent_json(const StoredDraft& stored) {
  return ordered_json{{"topic", stored.topic}, {"created_at", stored.created_at}, {"draft", to_json(stored.draft)}};
}

ordered_json to_json(const DraftGroup& g) {
  ordered_json drafts = ordered_json::array();
  for (const auto& d : g.drafts) drafts.push_back(to_json(d));
  return ordered_json{{"topic", g.topic},
                      {"platform", g.platform},
                      {"created_at", g.created_at},
                      {"origin", g.origin},
                      {"skills", g.skills},
                      {"posted_at", jsonx::or_null(g.posted_at)},
                      {"drafts", std::move(drafts)}};
}

ordered_json to_json(const MyPost& p) {
  return ordered_json{{"id", p.id},
                      {"url", p.url},
                      {"text", p.text},
                      {"posted_at", jsonx::or_null(p.posted_at)},
                      {"views", jsonx::or_null(p.views)},
                      {"likes", jsonx::or_null(p.likes)},
                      {"replies", jsonx::or_null(p.replies)},
                      {"reposts", jsonx::or_null(p.reposts)},
                      {"bookmarks", jsonx::or_null(p.bookmarks)},
                      {"views_at_hour", jsonx::or_null(p.views_at_hour)},
                      {"replies_at_hour", jsonx::or_null(p.replies_at_hour)},
                      {"rate", number_or_null(p.rate)},
                      {"vs_usual", number_or_null(p.vs_usual)},
                      {"measured_by", p.measured_by},
                      {"draft_topic", jsonx::or_null(p.draft_topic)}};
}

ordered_json to_json(const PostTime& t) {
  return ordered_json{
      {"headline", t.headline}, {"why", t.why}, {"source", t.source}, {"warn", jsonx::or_null(t.warn)}};
}

ordered_json to_json(const Written& w) {
  ordered_json drafts = ordered_json::array();
  for (const auto& d : w.drafts) drafts.push_back(to_json(d));
  return ordered_json{{"topic", w.topic},
                      {"platform", w.platform},
                      {"drafts", std::move(drafts)},
                      {"post_time", to_json(w.post_time)},
                      {"checked_against", w.checked_against},
                      {"dropped", w.dropped}};
}

nlohmann::json drafting_json(const Written& written) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : written.drafts) list.push_back({{"parts", d.parts}});
  return {{"drafts", std::move(list)}};
}

ordered_json to_json(const Assisted& a) {
  ordered_json list = ordered_json::array();
  for (const auto& s : a.suggestions) list.push_back(ordered_json{{"text", s.text}, {"why", s.why}});
  return ordered_json{{"ask", a.ask}, {"suggestions", std::move(list)}, {"dropped", a.dropped}};
}

ordered_json to_json(const Topic& t) {
  return ordered_json{{"label", t.label}, {"from", t.from}, {"context", t.context}};
}

std::vector<std::string> trimmed_pieces(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  for (;;) {
    size_t at = text.find(separator);
    if (auto piece = text::trim(text.substr(0, at)); !piece.empty()) out.push_back(std::move(piece));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return out;
}

std::vector<std::string> thread_parts(std::string_view text) { return trimmed_pieces(text, "\n---\n"); }

std::string first_nonblank_line(std::string_view text) {
  auto lines = trimmed_pieces(text, "\n");
  return lines.empty() ? "" : lines.front();
}

std::vector<std::string> parts_for(std::string_view text, std::string_view key) {
  if (key == "linkedin") {
    std::string t = text::trim(text);
    if (t.empty()) return {};
    return {std::move(t)};
  }
  return thread_parts(text);
}

size_t longest_piece(const std::vector<std::string>& pieces) {
  size_t most = 0;
  for (const auto& p : pieces) most = std::max(most, text::char_count(text::trim(p)));
  return most;
}

size_t list_items_in(std::string_view text) {
  size_t count = 0;
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    const bool numbered =
        digits >= 1 && digits <= 2 && digits < line.size() && (line[digits] == '.' || line[digits] == ')');
    if (line.starts_with("\u2022") || line.starts_with("- ") || line.starts_with("* ") || numbered) ++count;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return count;
}

std::vector<MyPost> best_posts_on(const std::vector<MyPost>& posts) {
  std::vector<MyPost> out;
  for (const auto& p : posts)
    if (p.vs_usual && *p.vs_usual >= 1.2) out.push_back(p);
  std::stable_sort(out.begin(), out.end(), [](const MyPost& a, const MyPost& b) { return *a.vs_usual > *b.vs_usual; });
  if (out.size() > 3) out.resize(3);
  return out;
}

std::vector<std::optional<int64_t>> engagement_totals(const std::vector<PostCounts>& posts) {
  std::vector<std::optional<int64_t>> out;
  for (const auto& p : posts) {
    if (p.rate || (!p.likes && !p.replies && !p.reposts)) {
      out.push_back(std::nullopt);
      continue;
    }
    out.push_back(p.likes.value_or(0) + p.replies.value_or(0) + p.reposts.value_or(0));
  }
  return out;
}

std::string_view display_name(std::string_view key) { return key == "linkedin" ? "LinkedIn" : "X"; }

Split split_source(std::string_view input) {
  const std::string trimmed = text::trim(input);
  const std::vector<std::string> lines = trimmed_pieces(trimmed, "\n");
  if (lines.size() <= 2 && text::char_count(trimmed) <= 400) return {trimmed, std::nullopt};
  const std::string& first = lines.front();
  if (text::char_count(first) <= 240 && lines.size() >= 2) {
    std::string words = first;
    while (words.ends_with(':')) words.pop_back();
    Split out{text::trim(words), std::nullopt};
    size_t at = trimmed.find(first);
    std::string source = text::trim(std::string_view(trimmed).substr(at + first.size()));
    if (!source.empty()) out.source = std::move(source);
    return out;
  }
  return {"", trimmed};
}

std::string clip_text(std::string_view input, size_t n) {
  std::string collapsed;
  bool space = false;
  for (size_t i = 0; i < input.size();) {
    size_t at = i;
    int32_t c = text::decode_next(input, i);
    if (text::is_white_space(c)) {
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed.append(input.substr(at, i - at));
  }
  if (text::char_count(collapsed) <= n) return collapsed;
  return text::first_chars(collapsed, n) + "\u2026";
}

}  // namespace drafts
