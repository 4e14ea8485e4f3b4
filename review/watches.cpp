// The watch records, the stored list and its bookkeeping, page addresses,
// the reading of a routine run, and the brief lines and card made from them.
#include "review/watches.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/decode.h"
#include "core/json.h"
#include "core/text.h"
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
  Reading out{*at, {}, *text};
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

// A settings row holding a JSON array of texts; empty when absent or
// unreadable.
std::vector<std::string> text_list(const storage::Storage& db, std::string_view key) {
  auto v = jsonx::parse_strict(db.get_string_setting(key).value_or("[]"));
  std::vector<std::string> ids;
  if (!v || !v->is_array()) return ids;
  for (const auto& item : *v) {
    if (!item.is_string()) return {};
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

void write_text_list(const storage::Storage& db, std::string_view key, const std::vector<std::string>& items) {
  db.set_string_setting(key, jsonx::dump(nlohmann::json(items)));
}

// The part after the first "://" and before a second one.
std::string_view after_scheme(std::string_view url) {
  size_t at = url.find("://");
  if (at == std::string_view::npos) return url;
  url.remove_prefix(at + 3);
  if (size_t again = url.find("://"); again != std::string_view::npos) url = url.substr(0, again);
  return url;
}

std::string_view without_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!text::is_white_space(text::decode_next(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::mutex g_list_mu;

}  // namespace

int64_t brief_hour(const storage::Storage& db) { return std::clamp<int64_t>(db.get_int_setting("briefing_hour", 8), 5, 12); }

ordered_json to_json(const Reading& r) {
  ordered_json o;
  o["at"] = r.at;
  o["numbers"] = ordered_json::array();
  for (const auto& [name, value] : r.numbers) o["numbers"].push_back(ordered_json::array({name, value}));
  o["text"] = r.text;
  return o;
}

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
  o["last"] = w.last ? to_json(*w.last) : ordered_json(nullptr);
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

std::string read_line(int64_t at_ms, int64_t now_ms) {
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
    e.when = read_line(w.last->at, ctx.now_ms);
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

std::vector<CardEntry> card_rows(const std::vector<Watch>& watches, const CardContext& ctx) {
  std::vector<CardEntry> out;
  for (const auto& w : watches)
    if (auto e = card_entry(w, ctx)) out.push_back(std::move(*e));
  return out;
}

std::vector<CardEntry> card(const storage::Storage& db) {
  CardContext ctx;
  ctx.now_ms = jobs::now_ms();
  ctx.ids = text_list(db, "watches_card");
  // The daily check runs at half past the hour before the brief.
  int check_hour = static_cast<int>(brief_hour(db)) - 1;
  ctx.next_check = fmt::format("First check tomorrow at {}:30", check_hour);
  if (auto now = local_tm(ctx.now_ms)) ctx.check_past = now->tm_hour * 60 + now->tm_min >= check_hour * 60 + 30;

  return card_rows(list(db), ctx);
}

void save(const storage::Storage& db, const std::vector<Watch>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& w : items) out.push_back(to_json(w));
  db.set_string_setting("watches_v1", jsonx::dump(out));
}

std::vector<Watch> change(const storage::Storage& db, const std::function<void(std::vector<Watch>&)>& edit) {
  std::lock_guard lock(g_list_mu);
  auto items = list(db);
  edit(items);
  save(db, items);
  return items;
}

std::vector<std::string> declined(const storage::Storage& db) { return text_list(db, "watches_declined"); }

std::vector<std::string> known_routines(const storage::Storage& db) { return text_list(db, "watches_routines"); }

void remember_routines(const storage::Storage& db, const std::vector<Watch>& items,
                       const std::vector<std::string>& extra) {
  std::vector<std::string> ids;
  for (const auto& w : items)
    if (w.routine_id) ids.push_back(*w.routine_id);
  ids.insert(ids.end(), extra.begin(), extra.end());
  write_text_list(db, "watches_routines", ids);
}

void add_to_card(const storage::Storage& db, const std::vector<std::string>& ids) {
  auto card = text_list(db, "watches_card");
  card.insert(card.end(), ids.begin(), ids.end());
  write_text_list(db, "watches_card", card);
}

void write_declined(const storage::Storage& db, const std::vector<std::string>& urls) {
  write_text_list(db, "watches_declined", urls);
}

std::string page_host(std::string_view url) {
  std::string_view rest = after_scheme(url);
  rest = rest.substr(0, rest.find('/'));
  return text::to_lower(without_www(rest));
}

std::optional<std::string> site_key(std::string_view url) {
  if (url.find("://") == std::string_view::npos) return std::nullopt;
  std::string_view rest = after_scheme(url);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string site = text::to_lower(without_www(rest));
  if (site.empty() || site.find('.') == std::string::npos) return std::nullopt;
  return site;
}

std::string source_for_url(std::string_view url) {
  const std::string host = page_host(url);
  if (ends_with(host, "instagram.com")) return "instagram";
  if (host == "x.com" || ends_with(host, ".x.com")) return "x";
  if (ends_with(host, "twitter.com")) return "x";
  if (ends_with(host, "stripe.com")) return "stripe";
  if (ends_with(host, "producthunt.com")) return "product";
  return "site";
}

std::string routine_goal(const Watch& w) {
  const std::string what = w.read.empty() ? text::to_lower(w.label) : w.read;
  return fmt::format(
      "Morning check for the brief: open {} signed in as them and read {}. Only read: never post, like, reply, "
      "follow or change anything. Finish with done, whose summary says in one short sentence what changed since "
      "yesterday if the page shows it, and whose LAST line is exactly like `NUMBERS: views=12.4k; saves=210` (the "
      "numbers as the page shows them, with short names).",
      w.url, what);
}

std::string iana_tz(const std::string& root) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(root + "/etc/localtime", ec);
  if (ec) return "UTC";
  const std::string link = target.string();
  if (!text::is_valid_utf8(link)) return "UTC";
  constexpr std::string_view kMark = "zoneinfo/";
  size_t at = link.find(kMark);
  if (at == std::string::npos) return "UTC";
  std::string name = link.substr(at + kMark.size());
  if (size_t again = name.find(kMark); again != std::string::npos) name.resize(again);
  return name.empty() ? "UTC" : name;
}

std::string daily_at(const storage::Storage& db) { return fmt::format("{:02}:30", brief_hour(db) - 1); }

void apply_run(Watch& w, std::string_view state, std::string_view text_in, int64_t at) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text_in.size();) {
    size_t nl = text_in.find('\n', start);
    std::string_view line = text_in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The rest of a "NUMBERS:" line, leading white space removed.
  auto marker_rest = [](std::string_view line) -> std::optional<std::string> {
    std::string_view lead = trim_start(line);
    if (lead.size() < 8 || text::to_upper_full(lead.substr(0, 8)) != "NUMBERS:") return std::nullopt;
    return std::string(trim_start(lead.substr(8)));
  };
  auto clean = [](std::string_view part) {
    std::string t = text::trim(part);
    std::string_view v = t;
    while (v.starts_with('`')) v.remove_prefix(1);
    while (v.ends_with('`')) v.remove_suffix(1);
    return std::string(v);
  };

  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = lines.size(); i-- > 0;) {
    auto rest = marker_rest(lines[i]);
    if (!rest) continue;
    std::string_view r = *rest;
    for (size_t start = 0; start <= r.size() && pairs.size() < 4;) {
      size_t semi = r.find(';', start);
      std::string_view part = r.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      if (size_t eq = part.find('='); eq != std::string_view::npos) {
        std::string name = clean(part.substr(0, eq));
        std::string value = clean(part.substr(eq + 1));
        if (!name.empty() && !value.empty()) pairs.emplace_back(text::first_chars(name, 30), text::first_chars(value, 20));
      }
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    break;
  }

  if (state == "done" && !pairs.empty()) {
    std::string summary;
    bool first = true;
    for (auto line : lines) {
      if (marker_rest(line)) continue;
      if (!first) summary += ' ';
      summary += line;
      first = false;
    }
    w.last = Reading{at, std::move(pairs), text::first_chars(summary, 160)};
    w.trouble = std::nullopt;
    return;
  }
  for (auto line : lines)
    if (std::string t = text::trim(line); !t.empty()) {
      w.trouble = text::first_chars(t, 200);
      return;
    }
  w.trouble = "The check brought no numbers back.";
}

std::vector<BriefingLine> briefing_lines(const storage::Storage& db, int64_t now_ms) {
  constexpr int64_t kFreshMs = 108'000'000;  // 30 hours
  std::vector<BriefingLine> out;
  for (const auto& w : list(db)) {
    if (!w.enabled || !w.last || w.last->numbers.empty() || now_ms - w.last->at >= kFreshMs) continue;
    const auto& nums = w.last->numbers;
    BriefingLine line;
    line.source = w.source;
    line.label = w.label;
    line.value = nums[0].second + " " + nums[0].first;
    for (size_t i = 1; i < nums.size(); ++i) line.change += (i > 1 ? ", " : "") + nums[i].second + " " + nums[i].first;
    line.up = false;
    std::string clock;
    if (auto tm = local_tm(w.last->at)) clock = fmt::format("{:02}:{:02}", tm->tm_hour, tm->tm_min);
    line.from = site_key(w.url).value_or("") + ", checked " + clock;
    line.url = w.url;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace watches
