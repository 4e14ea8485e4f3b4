// The daily pick: what the memory knows of the user's own work goes to the
// model, which proposes at most five numbers to watch; the proposals are
// filtered and merged into the list as suggestions.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/decode.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/unfenced.h"
#include "jobs/shared_rules.h"
#include "memory/portrait/portrait.h"
#include "models/openai.h"
#include "review/watches.h"
#include "storage/events/events.h"
#include "storage/social/social.h"
#include "storage/storage.h"

namespace watches {

namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kKeepPickedMs = 7 * kDayMs;

constexpr const char* kSystem =
    "You decide which of a person's OWN work numbers their assistant, Quillet, checks for them every morning "
    "before their brief, from what Quillet already knows about their work. They never set this up themselves: you "
    "decide.\n\n"
    "Pick only numbers about their own work that they would want each morning and that change day to day:\n"
    "- how the content they publish is doing, on a platform they post to themselves (views, likes, saves, replies "
    "of their latest posts or reels);\n"
    "- how their own product or business is doing (sign-ups, active users, installs, orders), from a dashboard or "
    "admin of theirs that they open;\n"
    "- money coming in (a payments or sales dashboard of theirs that they check).\n"
    "Never: news, other people's content, feeds they only read, email or chat, banking, crypto or anything about "
    "keys and passwords, or a site they opened only once or twice.\n\n"
    "Each pick needs a page an assistant can open signed in as them and read the numbers off, the way they would. "
    "Use the full address of the page itself, as \"Pages opened most\" gives it, never a site's bare address when "
    "they opened a page inside it (an admin or dashboard path). Pick at most 5, the ones the evidence supports "
    "best; pick none when nothing fits.\n\n"
    "Name each number by the project it belongs to, as WHERE THEIR WORKING TIME GOES names it. A site, admin or "
    "dashboard seen under one of a project's other names (an old name, a repository, a server) is that project's: "
    "its label and why use the project's name (\"Quillet users and sign-ups\", never the old or internal name). "
    "When a number is already in CHECKED NOW, keep its key and give it the right label.\n\n"
    "\"why\" is ONE short sentence to them, from the evidence, with its numbers: \"You posted 5 reels in the last "
    "14 days, seen in Instagram.\" \"label\" is what is checked, 3 to 7 words: \"Your Instagram reels: views and "
    "saves\". \"read\" tells the assistant exactly what to read on that page. \"source\" is one of instagram, x, "
    "stripe, product, site. \"key\" is a short stable id in snake_case (\"instagram_reels\").\n\n"
    "Respond with JSON only: "
    "{\"watches\":[{\"key\":\"...\",\"label\":\"...\",\"source\":\"...\",\"url\":\"<the page's full "
    "address>\",\"read\":\"...\",\"why\":\"...\"}]}";

struct Picked {
  std::string key, label, source, url, read, why;
};

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

// The reply's proposals; none when anything in it does not read.
std::vector<Picked> read_reply(std::string_view reply) {
  auto v = jsonx::parse_strict(jsonx::unfenced(reply));
  if (!v || !v->is_object()) return {};
  auto list = v->find("watches");
  if (list == v->end() || !list->is_array()) return {};
  std::vector<Picked> out;
  for (const auto& item : *list) {
    if (!item.is_object()) return {};
    commands::RecordReader r(item);
    auto key = r.field<std::string>("key");
    auto label = r.field<std::string>("label");
    auto url = r.field<std::string>("url");
    auto why = r.field<std::string>("why");
    auto source = r.field<std::optional<std::string>>("source");
    auto read = r.field<std::optional<std::string>>("read");
    if (!key || !label || !url || !why || !source || !read) return {};
    out.push_back({*key, *label, source->value_or(""), *url, read->value_or(""), *why});
  }
  return out;
}

// A page address as the pick takes it: one that begins with "http" (a
// plain prefix, letter case counting), so an address without its scheme
// ("www....") or of another scheme is dropped.
bool pickable_page(std::string_view url) { return url.starts_with("http"); }

// At most five proposals, filtered and normalised, in reply order.
std::vector<Picked> kept_proposals(const std::vector<Picked>& reply) {
  std::vector<Picked> kept;
  std::set<std::string> keys;
  for (const auto& p : reply) {
    if (kept.size() == 5) break;
    if (text::trim(p.key).empty() || text::trim(p.label).empty() || text::trim(p.why).empty()) continue;
    // The prefix test is on the address as the model gave it, so one
    // that starts with a blank is dropped; the kept address is trimmed.
    const std::string url = text::trim(p.url);
    if (!pickable_page(p.url) || guard::never_read_url(url)) continue;
    const std::string key = text::to_lower(text::trim(p.key));
    if (!keys.insert(key).second) continue;
    std::string source = text::to_lower(text::trim(p.source));
    if (source != "x" && source != "stripe" && source != "product" && source != "instagram") source = "site";
    kept.push_back({key, text::first_chars(text::trim(p.label), 60), source, url,
                    text::first_chars(text::trim(p.read), 300), text::first_chars(text::trim(p.why), 200)});
  }
  return kept;
}

}  // namespace

std::vector<SiteHabit> habits_from(const std::vector<storage::PageVisit>& pages) {
  struct Entry {
    std::set<int64_t> days;
    uint64_t opens = 0;
    std::vector<std::string> titles;
    std::map<std::string, uint64_t> pages;
  };
  std::map<std::string, Entry> sites;
  for (const auto& visit : pages) {
    if (guard::never_read_url(visit.page_url)) continue;
    auto site = site_key(visit.page_url);
    if (!site) continue;
    Entry& e = sites[*site];
    e.days.insert(visit.ts / kDayMs);
    ++e.opens;
    std::string title = text::trim(visit.window_title);
    if (!title.empty() && e.titles.size() < 3) {
      std::string shortened = text::first_chars(title, 80);
      if (std::find(e.titles.begin(), e.titles.end(), shortened) == e.titles.end()) e.titles.push_back(shortened);
    }
    std::string_view page = visit.page_url;
    page = page.substr(0, page.find_first_of("?#"));
    while (page.ends_with('/')) page.remove_suffix(1);
    ++e.pages[std::string(page)];
  }
  std::vector<SiteHabit> out;
  for (auto& [site, e] : sites) {
    std::vector<std::pair<std::string, uint64_t>> ranked(e.pages.begin(), e.pages.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    SiteHabit h{site, e.titles, {}, e.days.size(), e.opens};
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) h.pages.push_back(ranked[i].first);
    out.push_back(std::move(h));
  }
  std::stable_sort(out.begin(), out.end(), [](const SiteHabit& a, const SiteHabit& b) {
    return a.days != b.days ? a.days > b.days : a.opens > b.opens;
  });
  return out;
}

std::string pick_material(const storage::Storage& db, int64_t now_ms) {
  std::string out;
  auto habits = habits_from(storage::pages_since(db, now_ms - 14 * kDayMs));
  if (!habits.empty()) {
    out += "SITES THEY OPENED IN THE LAST 14 DAYS (days open of 14, page titles seen, then the pages opened most):\n";
    for (size_t i = 0; i < habits.size() && i < 30; ++i) {
      const auto& h = habits[i];
      out += fmt::format("- {}: {} days{}{}\n", h.site, h.days,
                         h.titles.empty() ? "" : " (" + joined(h.titles, " | ") + ")",
                         h.pages.empty() ? "" : " Pages opened most: " + joined(h.pages, ", "));
    }
  }
  auto posts = storage::own_post_counts_since(db, now_ms - 30 * kDayMs);
  if (!posts.empty()) {
    out += "\nWHAT THEY POSTED THEMSELVES IN 30 DAYS (Quillet already reads these posts' views from the screen):\n";
    for (const auto& [platform, count] : posts) out += fmt::format("- {}: {} posts\n", platform, count);
  }
  if (auto snap = portrait::snapshot(db); snap && !snap->projects.empty()) {
    out += "\nWHERE THEIR WORKING TIME GOES (each project, and the other names it was seen under: an old name, its "
           "repository, its admin, its website):\n";
    for (size_t i = 0; i < snap->projects.size() && i < 6; ++i) {
      const auto& p = snap->projects[i];
      std::vector<std::string> also = p.includes;
      dream::without_text(also, p.name);
      if (also.size() > 8) also.resize(8);
      out += fmt::format("- {}{}: {}% of observed time, on {} of {} days\n", p.name,
                         also.empty() ? "" : " (also seen as: " + joined(also, "; ") + ")", p.pct, p.days, p.of_days);
    }
  }
  auto current = list(db);
  if (!current.empty()) {
    out += "\nCHECKED NOW (keep a key when it is the same number):\n";
    for (const auto& w : current) out += fmt::format("- {}: {} ({})\n", w.id, w.label, w.url);
  }
  return out;
}

Result<std::vector<std::string>> pick(const storage::Storage& db, int64_t now_ms) {
  const std::string material = pick_material(db, now_ms);
  if (text::trim(material).empty()) return std::vector<std::string>{};
  const std::string reply = TRY(openai::generate_json(kSystem, scrub::scrub_outgoing(material), "watch_pick"));
  const auto kept = kept_proposals(read_reply(reply));

  std::vector<std::string> added;
  auto saved = change(db, [&](std::vector<Watch>& current) {
    const auto refused = declined(db);
    std::vector<Watch> next;
    auto in_next = [&](const std::string& id) {
      return std::any_of(next.begin(), next.end(), [&](const Watch& w) { return w.id == id; });
    };
    for (const auto& p : kept) {
      const std::string host = page_host(p.url);
      if (std::any_of(refused.begin(), refused.end(),
                      [&](const std::string& u) { return u == p.url || page_host(u) == host; }))
        continue;
      if (std::any_of(current.begin(), current.end(),
                      [&](const Watch& w) { return w.yours && page_host(w.url) == host; }))
        continue;
      if (in_next(p.key)) continue;
      auto old = std::find_if(current.begin(), current.end(), [&](const Watch& w) { return w.id == p.key; });
      const bool known = old != current.end();
      Watch w = known ? *old : Watch{};
      if (known && w.url != p.url) w.routine_id = std::nullopt;
      if (!known) {
        w.id = p.key;
        w.created_at = now_ms;
        w.suggested = true;
        added.push_back(p.key);
      }
      w.label = p.label;
      w.source = p.source;
      w.url = p.url;
      w.read = p.read;
      w.why = p.why;
      w.picked_at = now_ms;
      next.push_back(std::move(w));
    }
    for (const auto& w : current)
      if (!in_next(w.id) && (w.yours || now_ms - w.picked_at < kKeepPickedMs)) next.push_back(w);
    current = std::move(next);
    if (!added.empty()) add_to_card(db, added);
  });
  std::vector<std::string> ids;
  for (const auto& w : saved) ids.push_back(w.id);
  vlog::info("watches", "picked {} ({} new): {}", saved.size(), added.size(), joined(ids, ", "));
  return added;
}

}  // namespace watches
