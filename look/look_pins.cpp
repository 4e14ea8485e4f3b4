// Pins on stage pictures, the picture brief asked before the plan, and the
// names recent look questions were about.
#include <fmt/format.h>

#include <algorithm>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "models/look_picture.h"
#include "models/openai.h"
#include "storage/storage.h"

namespace look {
namespace {

std::mutex g_terms_mutex;
std::vector<std::string> g_terms;

constexpr std::string_view kPinsSystem =
    "You find named parts in a picture so labels can be pinned on them. For each part, give the point at its centre "
    "as fractions of the picture's width and height from the top-left corner (x from 0 to 1, y from 0 to 1). When a "
    "part is small or not drawn clearly, give the point where it most likely is in this picture (a teaching picture: "
    "the best place beats no label). Give no x and y only when the picture does not show that area at all. Answer "
    "with each label exactly as given before its colon, nothing after it. JSON only: {\"pins\": [{\"label\": "
    "\"...\", \"x\": 0.42, \"y\": 0.55}]}";

constexpr std::string_view kBriefSystem =
    "Someone asked to be shown something. If it has a real, recognisable look (from a film, a game or a book; a real "
    "place, building, machine, animal or object), answer {\"picture\": \"...\", \"search\": \"...\", \"page\": "
    "\"...\"}. \"picture\" describes it for an image maker exactly as it looks in its source, as close as possible: "
    "composition and camera position, lens, light and time of day, colours, materials, and the details people "
    "recognise it by. \"search\" is 2 to 5 words a free photo library would have: the real-world thing or concept "
    "behind it, never a film or brand name (a desert planet's city from a film: \"desert town adobe\"; a film's "
    "robot: \"industrial robot arm\"). \"page\" is its English Wikipedia article, or the real concept's article, "
    "never a fan wiki, or \"\". A misheard question means what it plainly means. An abstract idea, a process with no "
    "single look or anything unclear gets \"picture\": \"\". JSON only.";

std::vector<std::string> long_words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= 3) out.push_back(cur);
    cur.clear();
  };
  for (char c : text::to_lower(s)) {
    if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80)) cur += c;
    else flush();
  }
  flush();
  return out;
}

std::optional<double> fraction(const json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (v > 1 && v <= 100) v /= 100;
  if (v < 0 || v > 1) return std::nullopt;
  return v;
}

}  // namespace

std::vector<Pin> segment_pins(const json& segment) {
  std::vector<Pin> out;
  if (!segment.is_object() || !segment.contains("pins") || !segment["pins"].is_array()) return out;
  for (const auto& p : segment["pins"]) {
    if (out.size() == 3) break;
    if (!p.is_object()) continue;
    const std::string label = p.contains("label") && p["label"].is_string() ? text::trim(p["label"].get<std::string>()) : "";
    if (label.empty()) continue;
    const std::string find = p.contains("find") && p["find"].is_string() ? text::trim(p["find"].get<std::string>()) : "";
    out.push_back({label, find});
  }
  return out;
}

std::vector<json> match_pins(const std::vector<Pin>& asked, const json& returned) {
  std::vector<json> got;
  if (returned.is_array())
    for (const auto& r : returned)
      if (r.is_object()) got.push_back(r);
  auto label_of = [](const json& r) {
    return r.contains("label") && r["label"].is_string() ? r["label"].get<std::string>() : std::string();
  };
  std::vector<json> out;
  for (size_t i = 0; i < asked.size(); ++i) {
    const json* match = nullptr;
    for (const auto& r : got)
      if (text::ascii_iequal(label_of(r), asked[i].label)) {
        match = &r;
        break;
      }
    if (!match) {
      const auto want = long_words(asked[i].label);
      for (const auto& r : got) {
        const auto have = long_words(label_of(r));
        size_t shared = 0;
        for (const auto& w : want)
          if (std::find(have.begin(), have.end(), w) != have.end()) ++shared;
        if (!want.empty() && 2 * shared >= want.size() && shared > 0) {
          match = &r;
          break;
        }
      }
    }
    if (!match && got.size() == asked.size()) match = &got[i];
    json pin = {{"label", asked[i].label}};
    if (match) {
      auto x = fraction(*match, "x"), y = fraction(*match, "y");
      if (x && y) pin["x"] = *x, pin["y"] = *y;
    }
    out.push_back(std::move(pin));
  }
  return out;
}

std::vector<json> place_pins(std::string_view jpeg, const std::vector<Pin>& pins) {
  if (pins.empty()) return {};
  std::string user = "PARTS TO FIND:\n";
  for (size_t i = 0; i < pins.size(); ++i) user.append(i ? "\n" : "").append(fmt::format("- {}: {}", pins[i].label, pins[i].find));
  auto reply = openai::chat_with_picture(kPinsSystem, user, jpeg, "look_pins", true);
  if (!reply) {
    vlog::info("look", "parts not found: {}", reply.error());
    std::vector<json> bare;
    for (const auto& p : pins) bare.push_back({{"label", p.label}});
    return bare;
  }
  auto v = jsonx::braced_object(*reply);
  json returned = v && v->is_object() && v->contains("pins") ? (*v)["pins"] : json::array();
  auto out = match_pins(pins, returned);
  if (std::none_of(out.begin(), out.end(), [](const json& p) { return p.contains("x"); }))
    vlog::info("look", "parts not placed; the model said: {}", vlog::content(text::first_chars(*reply, 300)));
  return out;
}

std::optional<json> picture_brief(std::string_view question) {
  auto reply = openai::generate_json(kBriefSystem, fmt::format("WHAT THEY ASKED: {}", question), "look_picture_brief");
  if (!reply) return std::nullopt;
  auto v = jsonx::braced_object(*reply);
  if (!v || !v->is_object() || !v->contains("picture") || !(*v)["picture"].is_string()) return std::nullopt;
  if (text::trim((*v)["picture"].get<std::string>()).size() < 21) return std::nullopt;
  return v;
}

void remember_terms(std::string_view t) {
  // Words: runs of letters, digits and apostrophes.
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < t.size();) {
    const size_t from = i;
    const int32_t c = text::decode_next(t, i);
    if (c == '\'' || (c >= 0 && text::is_alnum(c))) cur.append(t.substr(from, i - from));
    else if (!cur.empty()) words.push_back(std::exchange(cur, {}));
  }
  if (!cur.empty()) words.push_back(cur);
  std::vector<std::string> phrases;
  std::string phrase;
  for (size_t i = 1; i < words.size(); ++i) {
    size_t k = 0;
    const int32_t first = text::decode_next(words[i], k);
    if (first >= 0 && text::is_upper(first)) {
      phrase += (phrase.empty() ? "" : " ") + words[i];
    } else if (!phrase.empty()) {
      phrases.push_back(std::exchange(phrase, {}));
    }
  }
  if (!phrase.empty()) phrases.push_back(phrase);
  std::lock_guard l(g_terms_mutex);
  for (const auto& p : phrases) {
    if (text::char_count(p) < 4) continue;
    std::erase_if(g_terms, [&](const std::string& e) { return text::ascii_iequal(e, p); });
    g_terms.insert(g_terms.begin(), p);
  }
  if (g_terms.size() > 6) g_terms.resize(6);
}

std::vector<std::string> recent_terms(const storage::Storage& store) {
  std::vector<std::string> out;
  {
    std::lock_guard l(g_terms_mutex);
    out = g_terms;
  }
  auto saved = json::parse(store.get_string_setting("look_terms").value_or("[]"), nullptr, false);
  if (saved.is_array())
    for (const auto& e : saved) {
      if (!e.is_string()) continue;
      const std::string s = e.get<std::string>();
      if (std::none_of(out.begin(), out.end(), [&](const std::string& o) { return text::ascii_iequal(o, s); }))
        out.push_back(s);
    }
  if (out.size() > 8) out.resize(8);
  return out;
}

void forget_terms_for_tests() {
  std::lock_guard l(g_terms_mutex);
  g_terms.clear();
}

}  // namespace look
