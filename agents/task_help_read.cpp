// Reading the help card out of the model's answer (lists run together into
// one item split again, list marks cleaned away), the card's records as a
// page sends them back and shows them, and the card as a note.
#include <fmt/format.h>

#include "agents/task_help.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/text.h"

namespace task_help {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

bool marker_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed_member(const json& v, const char* key) {
  auto s = jsonx::string_member(v, key);
  return s ? text::trim(*s) : std::string();
}

std::vector<Suggestion> suggestions(const json& answer, const char* key, bool clean) {
  std::vector<Suggestion> out;
  if (!answer.is_object()) return out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (auto s = suggestion_from(v, clean)) out.push_back(std::move(*s));
  return out;
}

// Items of a split: each part as a title and a body.
std::vector<Suggestion> parts_as_items(const std::vector<std::string>& parts, bool clean, const std::string& why) {
  std::vector<Suggestion> out;
  for (const auto& part : parts) {
    auto [title, body] = title_and_body(part);
    out.push_back({clean ? clean_item(title) : title, body, why});
  }
  return out;
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return "";
  size_t i = 0;
  text::decode_next(s, i);
  return text::to_upper_full(s.substr(0, i)) + std::string(s.substr(i));
}

}  // namespace

Result<Suggestion> Suggestion::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  Suggestion s;
  s.text = TRY(r.field<std::string>("text"));
  s.body = TRY(r.field_or<std::string>("body", ""));
  s.why = TRY(r.field<std::string>("why"));
  return s;
}

Result<TaskHelp> TaskHelp::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  TaskHelp card;
  card.task_id = TRY(r.field<std::string>("task_id"));
  card.action = TRY(r.field<std::string>("action"));
  card.drafts_label = TRY(r.field<std::string>("drafts_label"));
  card.headline = TRY(r.field<std::string>("headline"));
  card.intro = TRY(r.field_or<std::string>("intro", ""));
  card.list_kind = TRY(r.field_or<std::string>("list_kind", std::string(default_list_kind)));
  card.knows = TRY(r.field<std::vector<Suggestion>>("knows"));
  card.drafts = TRY(r.field<std::vector<Suggestion>>("drafts"));
  card.voice = TRY(r.field<std::optional<storage::VoiceMatch>>("voice"));
  return card;
}

ordered_json to_json(const Suggestion& s) {
  ordered_json o;
  o["text"] = s.text;
  o["body"] = s.body;
  o["why"] = s.why;
  return o;
}

ordered_json to_json(const TaskHelp& card) {
  auto list = [](const std::vector<Suggestion>& items) {
    ordered_json out = ordered_json::array();
    for (const auto& s : items) out.push_back(to_json(s));
    return out;
  };
  ordered_json o;
  o["task_id"] = card.task_id;
  o["action"] = card.action;
  o["drafts_label"] = card.drafts_label;
  o["headline"] = card.headline;
  o["intro"] = card.intro;
  o["list_kind"] = card.list_kind;
  o["knows"] = list(card.knows);
  o["drafts"] = list(card.drafts);
  o["voice"] = card.voice ? ordered_json::parse(storage::voice_json(*card.voice)) : ordered_json(nullptr);
  return o;
}

std::optional<Suggestion> suggestion_from(const json& v, bool clean) {
  Suggestion s;
  if (v.is_string()) {
    s.text = text::trim(v.get_ref<const std::string&>());
  } else if (v.is_object()) {
    s.text = trimmed_member(v, "title");
    if (s.text.empty()) s.text = trimmed_member(v, "text");
    s.body = trimmed_member(v, "body");
    s.why = trimmed_member(v, "why");
  } else {
    return std::nullopt;
  }
  if (clean) s.text = clean_item(s.text);
  if (s.text.empty()) return std::nullopt;
  return s;
}

std::optional<Split> split_numbered(std::string_view t) {
  struct Marker {
    size_t at, after;
    int number;
  };
  std::vector<Marker> markers;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!digit(t[i]) || (i > 0 && !marker_space(t[i - 1]))) continue;
    size_t j = i + 1;
    if (j < t.size() && digit(t[j])) ++j;
    if (j + 1 < t.size() && (t[j] == '.' || t[j] == ')') && marker_space(t[j + 1])) {
      int number = 0;
      for (size_t k = i; k < j; ++k) number = number * 10 + (t[k] - '0');
      markers.push_back({i, j + 1, number});
      i = j;
    }
  }
  std::vector<Marker> kept;
  for (const auto& m : markers)
    if (m.number == static_cast<int>(kept.size()) + 1) kept.push_back(m);
  if (kept.size() < 2) return std::nullopt;
  Split out;
  std::string lead = text::trim(t.substr(0, kept.front().at));
  for (;;) {
    if (lead.ends_with("-") || lead.ends_with(":")) lead.pop_back();
    else if (lead.ends_with("\xE2\x80\x94")) lead.resize(lead.size() - 3);  // em dash
    else break;
  }
  out.lead_in = text::trim(lead);
  for (size_t k = 0; k < kept.size(); ++k) {
    const size_t end = k + 1 < kept.size() ? kept[k + 1].at : t.size();
    std::string item = text::trim(t.substr(kept[k].after, end - kept[k].after));
    if (!item.empty()) out.items.push_back(std::move(item));
  }
  if (out.items.size() < 2) return std::nullopt;
  return out;
}

std::pair<std::string, std::string> title_and_body(std::string_view part) {
  const std::string t = text::trim(part);
  const size_t stop = t.find(". ");
  if (stop != std::string::npos && stop + 1 >= 12) {
    std::string rest = text::trim(std::string_view(t).substr(stop + 2));
    if (!rest.empty()) return {t.substr(0, stop + 1), std::move(rest)};
  }
  return {t, ""};
}

std::string clean_item(std::string_view input) {
  std::string t(input);
  for (;;) {
    std::string s = text::trim(t);
    size_t i = 0;
    for (;;) {
      if (i < s.size() && (s[i] == '*' || s[i] == '-')) ++i;
      else if (s.compare(i, 3, "\xE2\x80\xA2") == 0) i += 3;  // bullet
      else if (s.compare(i, 2, "\xC2\xB7") == 0) i += 2;      // middle dot
      else break;
    }
    s = text::trim(std::string_view(s).substr(i));
    size_t d = 0;
    while (d < s.size() && d < 2 && digit(s[d])) ++d;
    if (d > 0 && d + 1 < s.size() && (s[d] == '.' || s[d] == ')') && s[d + 1] == ' ') s.erase(0, d + 2);
    while (s.ends_with("**")) s.resize(s.size() - 2);
    while (s.starts_with("**")) s.erase(0, 2);
    s = text::trim(s);
    if (s == t) return s;
    t = std::move(s);
  }
}

std::optional<TaskHelp> read_card(std::string_view answer, std::string_view task_id, std::string_view action,
                                  bool reply_mode) {
  auto parsed = jsonx::parse_one(text::trim(answer));
  if (!parsed) return std::nullopt;
  const json& a = *parsed;
  TaskHelp card;
  card.task_id = std::string(task_id);
  card.action = std::string(action);
  card.headline = trimmed_member(a, "headline");
  card.intro = trimmed_member(a, "intro");
  card.knows = suggestions(a, "knows", false);
  auto steps = suggestions(a, "steps", true);
  auto points = suggestions(a, "points", true);
  bool messages = false;
  if (!steps.empty()) {
    card.drafts = std::move(steps);
    card.list_kind = "steps";
  } else if (!points.empty()) {
    card.drafts = std::move(points);
    card.list_kind = "points";
  } else if (reply_mode) {
    card.drafts = suggestions(a, "drafts", false);
    card.list_kind = "messages";
    messages = true;
  } else {
    card.drafts = suggestions(a, "drafts", true);
    card.list_kind = "points";
  }
  if (!messages) {
    // A whole list the model ran into one item is split back into items.
    std::vector<Suggestion> items;
    bool split = false;
    for (auto& item : card.drafts) {
      std::optional<Split> parts = item.body.empty() ? split_numbered(item.text) : std::nullopt;
      if (!parts) {
        items.push_back(std::move(item));
        continue;
      }
      split = true;
      for (auto& p : parts_as_items(parts->items, true, item.why)) items.push_back(std::move(p));
      if (!parts->lead_in.empty()) card.intro = card.intro.empty() ? parts->lead_in : card.intro + " " + parts->lead_in;
    }
    card.drafts = std::move(items);
    if (split) card.list_kind = "steps";
    if (card.drafts.empty()) {
      for (std::string* field : {&card.headline, &card.intro}) {
        auto parts = split_numbered(*field);
        if (!parts) continue;
        *field = parts->lead_in;
        card.drafts = parts_as_items(parts->items, false, "");
        card.list_kind = "steps";
        break;
      }
    }
  }
  if (action == "Draft a reply") card.drafts_label = "messages you could send";
  else if (action == "Draft a nudge") card.drafts_label = "nudges you could send";
  else card.drafts_label = "ways to start";
  return card;
}

std::string note_body(std::string_view title, const TaskHelp& card) {
  std::string out = text::trim(title) + "\n\n";
  if (auto h = text::trim(card.headline); !h.empty()) out += fmt::format("**{}**\n\n", h);
  if (auto i = text::trim(card.intro); !i.empty()) out += i + "\n\n";
  if (!card.drafts.empty()) {
    if (!card.drafts_label.empty()) out += fmt::format("## {}\n", upper_first(card.drafts_label));
    size_t n = 0;
    for (const auto& item : card.drafts) {
      const std::string t = text::trim(item.text), body = text::trim(item.body), why = text::trim(item.why);
      ++n;
      if (card.list_kind == "messages") {
        out += t + "\n";
        if (!why.empty()) out += fmt::format("*{}*\n", why);
        out += "\n";
        continue;
      }
      const std::string marker = card.list_kind == "steps" ? fmt::format("{}.", n) : "-";
      out += body.empty() ? fmt::format("{} **{}**\n", marker, t) : fmt::format("{} **{}**: {}\n", marker, t, body);
      if (!why.empty()) out += fmt::format("*{}*\n", why);
    }
    out += "\n";
  }
  if (!card.knows.empty()) {
    out += "## What Nimbo already knows\n";
    for (const auto& fact : card.knows) {
      out += fmt::format("- {}\n", text::trim(fact.text));
      if (auto why = text::trim(fact.why); !why.empty()) out += fmt::format("*{}*\n", why);
    }
    out += "\n";
  }
  out += "Saved from Quillet.";
  return out;
}

}  // namespace task_help
