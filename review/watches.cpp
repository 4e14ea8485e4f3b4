#include "review/watches.h"

#include <algorithm>
#include <ctime>

#include "core/decode.h"
#include "core/json.h"
#include "jobs/worker.h"
#include "storage/storage.h"

namespace watches {

namespace {

using json = nlohmann::json;
using commands::RecordReader;

constexpr int64_t kShowReadingMs = 172'800'000;  // 48 hours
constexpr int64_t kDayMs = 86'400'000;

std::optional<Reading> read_reading(const json& v) {
  if (!v.is_object()) return std::nullopt;
  RecordReader r(v);
  auto at = r.field<int64_t>("at");
  auto text = r.field<std::string>("text");
  auto numbers = v.find("numbers");
  if (!at || !text || numbers == v.end() || !numbers->is_array()) return std::nullopt;
  Reading out{*text, *at, {}};
  for (const auto& pair : *numbers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
    out.numbers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

std::optional<Watch> read_watch(const json& v) {
  if (!v.is_object()) return std::nullopt;
  RecordReader r(v);
  Watch w;
  auto text = [&](const char* key, std::string& into) {
    auto t = r.field<std::string>(key);
    if (t) into = std::move(*t);
    return t.has_value();
  };
  auto opt_text = [&](const char* key, std::optional<std::string>& into) {
    auto t = r.field<std::optional<std::string>>(key);
    if (t) into = std::move(*t);
    return t.has_value();
  };
  auto flag = [&](const char* key, bool& into, bool required) {
    if (!required && !v.contains(key)) return true;
    auto b = r.field<bool>(key);
    if (b) into = *b;
    return b.has_value();
  };
  auto number = [&](const char* key, int64_t& into) {
    auto n = r.field<int64_t>(key);
    if (n) into = *n;
    return n.has_value();
  };
  bool ok = text("id", w.id) && text("label", w.label) && text("source", w.source) && text("url", w.url) &&
            text("read", w.read) && text("why", w.why) && flag("enabled", w.enabled, true) &&
            number("created_at", w.created_at) && number("picked_at", w.picked_at) &&
            opt_text("routine_id", w.routine_id) && opt_text("no_routine", w.no_routine) &&
            opt_text("trouble", w.trouble) && flag("suggested", w.suggested, false) && flag("yours", w.yours, false);
  if (!ok) return std::nullopt;
  if (auto last = v.find("last"); last != v.end() && !last->is_null()) {
    w.last = read_reading(*last);
    if (!w.last) return std::nullopt;
  }
  return w;
}

std::optional<std::tm> local_tm(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

bool same_local_day(const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

// "7:32 am": hour without a leading zero, lower-case am/pm.
std::string clock_text(const std::tm& tm) {
  int h = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}:{:02} {}", h, tm.tm_min, tm.tm_hour < 12 ? "am" : "pm");
}

std::vector<std::string> card_ids(const storage::Storage& db) {
  auto v = jsonx::parse_strict(db.get_string_setting("watches_card").value_or("[]"));
  std::vector<std::string> ids;
  if (!v || !v->is_array()) return ids;
  for (const auto& item : *v) {
    if (!item.is_string()) return {};
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

}  // namespace

ordered_json to_json(const Watch& w) {
  ordered_json o;
  o["id"] = w.id;
  o["label"] = w.label;
  o["source"] = w.source;
  o["url"] = w.url;
  o["read"] = w.read;
  o["why"] = w.why;
  o["enabled"] = w.enabled;
  o["created_at"] = w.created_at;
  o["picked_at"] = w.picked_at;
  o["routine_id"] = jsonx::or_null(w.routine_id);
  o["no_routine"] = jsonx::or_null(w.no_routine);
  if (w.last) {
    ordered_json last;
    last["text"] = w.last->text;
    last["at"] = w.last->at;
    last["numbers"] = ordered_json::array();
    for (const auto& [name, value] : w.last->numbers) last["numbers"].push_back(ordered_json::array({name, value}));
    o["last"] = std::move(last);
  } else {
    o["last"] = nullptr;
  }
  o["trouble"] = jsonx::or_null(w.trouble);
  o["suggested"] = w.suggested;
  o["yours"] = w.yours;
  return o;
}

ordered_json to_json(const CardEntry& e) {
  ordered_json o;
  o["watch"] = to_json(e.watch);
  o["reading"] = jsonx::or_null(e.reading);
  o["when"] = jsonx::or_null(e.when);
  o["trouble"] = jsonx::or_null(e.trouble);
  o["signin"] = e.signin;
  o["next"] = jsonx::or_null(e.next);
  return o;
}

std::vector<Watch> list(const storage::Storage& db) {
  auto v = jsonx::parse_strict(db.get_string_setting("watches_v1").value_or("[]"));
  std::vector<Watch> out;
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v) {
    auto w = read_watch(item);
    if (!w) return {};
    out.push_back(std::move(*w));
  }
  return out;
}

std::string read_when(int64_t at_ms, int64_t now_ms) {
  auto at = local_tm(at_ms);
  auto now = local_tm(now_ms);
  if (!at || !now) return "";
  if (same_local_day(*at, *now)) return fmt::format("Read today at {} on this computer", clock_text(*at));
  char day[32];
  if (std::strftime(day, sizeof day, "%-d %b", &*at) == 0) return "";
  return fmt::format("Read {} at {} on this computer", day, clock_text(*at));
}

std::optional<CardEntry> card_entry(const Watch& w, const CardContext& ctx) {
  if (!w.enabled && !w.suggested) return std::nullopt;
  if (std::find(ctx.ids.begin(), ctx.ids.end(), w.id) == ctx.ids.end()) return std::nullopt;
  CardEntry e{w, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};
  if (w.suggested) return e;

  if (w.last && !w.last->numbers.empty() && ctx.now_ms - w.last->at < kShowReadingMs) {
    std::string shown;
    for (size_t i = 0; i < w.last->numbers.size() && i < 2; ++i) {
      if (i > 0) shown += " · ";
      shown += w.last->numbers[i].first + " " + w.last->numbers[i].second;
    }
    e.reading = std::move(shown);
    e.when = read_when(w.last->at, ctx.now_ms);
  }
  e.signin = w.trouble && w.trouble->find("wants you to sign in") != std::string::npos;
  if (!e.reading) e.trouble = w.trouble ? w.trouble : w.no_routine;
  if (e.reading || e.trouble) return e;

  if (!w.routine_id) {
    e.next = "First check when your computer is next awake before your brief.";
    return e;
  }
  bool read_today = false;
  if (w.last && ctx.now_ms - w.last->at < kDayMs) {
    auto at = local_tm(w.last->at);
    auto now = local_tm(ctx.now_ms);
    read_today = at && now && same_local_day(*at, *now);
  }
  if (ctx.check_past && !read_today)
    e.next = "Not checked yet today: your computer was asleep. It runs when the computer is next awake.";
  else
    e.next = ctx.next_check;
  return e;
}

std::vector<CardEntry> card(const storage::Storage& db) {
  CardContext ctx;
  ctx.now_ms = jobs::now_ms();
  ctx.ids = card_ids(db);
  // The daily check runs at half past the hour before the brief.
  int check_hour = static_cast<int>(std::clamp<int64_t>(db.get_int_setting("briefing_hour", 8), 5, 12)) - 1;
  ctx.next_check = fmt::format("First check tomorrow at {}:30 {}", check_hour, check_hour < 12 ? "AM" : "PM");
  if (auto now = local_tm(ctx.now_ms)) ctx.check_past = now->tm_hour * 60 + now->tm_min >= check_hour * 60 + 30;

  std::vector<CardEntry> out;
  for (const auto& w : list(db))
    if (auto e = card_entry(w, ctx)) out.push_back(std::move(*e));
  return out;
}

}  // namespace watches
