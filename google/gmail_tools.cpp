// The assistant's live Gmail readers, and the look-ups of people by name and
// of one-time sign-in codes in recent mail.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/regex.h"
#include "core/text.h"
#include "google/gmail.h"
#include "google/google_api.h"
#include "google/google_auth.h"
#include "google/oauth.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

constexpr const char* kNotConnected = "Google isn't connected on this computer";

std::vector<std::string> message_ids(const nlohmann::json& reply) {
  std::vector<std::string> ids;
  auto msgs = reply.is_object() ? reply.find("messages") : reply.end();
  if (!reply.is_object() || msgs == reply.end() || !msgs->is_array()) return ids;
  for (const auto& m : *msgs)
    if (m.is_object() && m.contains("id") && m["id"].is_string()) ids.push_back(m["id"].get<std::string>());
  return ids;
}

// Runs fn over every item at once, one thread each; results in item order.
template <class T, class F>
std::vector<std::optional<T>> all_at_once(const std::vector<std::string>& items, F fn) {
  std::vector<std::future<std::optional<T>>> futures;
  for (const auto& item : items) futures.push_back(std::async(std::launch::async, fn, item));
  std::vector<std::optional<T>> out;
  for (auto& f : futures) out.push_back(f.get());
  return out;
}

struct SearchHit {
  int64_t time = 0;
  std::string from;
  std::string subject;
  std::string snippet;
};

struct CacheEntry {
  std::string word;
  int64_t stored_ns = 0;
  std::vector<storage::google::NamedPerson> people;
};
std::mutex g_people_mutex;
std::vector<CacheEntry> g_people_cache;
constexpr int64_t kCacheNs = int64_t{600} * 1'000'000'000;

}  // namespace

Result<std::vector<Mail>> gmail_read(const storage::Storage& db, std::string_view query, int64_t max) {
  if (!google_auth::connected()) return fail(kNotConnected);
  const std::string q = text::trim(query) + " -in:spam -in:trash";
  const int64_t n = max <= 0 ? 1 : std::min<int64_t>(max, 20);
  auto list = get_json(db, fmt::format("{}/messages?maxResults={}&q={}", gmail_root(), n, url_encode(q)));
  if (!list) return fail("{}", list.error());
  auto ids = message_ids(*list);
  const std::string account = google_auth::load().value_or(google_auth::Tokens{}).email;
  auto mails = all_at_once<Mail>(ids, [&db, account](const std::string& id) -> std::optional<Mail> {
    auto m = get_json(db, gmail_root() + "/messages/" + url_encode(id) + "?format=full");
    if (!m) return std::nullopt;
    return parse_mail(*m, account);
  });
  std::vector<Mail> out;
  for (auto& m : mails)
    if (m && !guard::sensitive_kind(m->subject, m->body)) out.push_back(std::move(*m));
  std::stable_sort(out.begin(), out.end(), [](const Mail& a, const Mail& b) { return a.time > b.time; });
  return out;
}

std::string gmail_search(const storage::Storage& db, const vector_store::VectorStore& vectors, std::string_view app,
                         const nlohmann::json& args) {
  auto arg_text = [&args](const char* k) {
    return args.is_object() && args.contains(k) && args[k].is_string() ? text::trim(args[k].get<std::string>())
                                                                        : std::string();
  };
  const int64_t now = vclock::get().now_ms();
  if (app == "calendar")
    return memory_tools::run_tool(db, vectors, "calendar",
                                  {{"start_date", arg_text("start_date")}, {"end_date", arg_text("end_date")}}, now);
  if (app == "contacts") return memory_tools::run_tool(db, vectors, "contacts", {{"query", arg_text("query")}}, now);
  if (app == "drive") return memory_tools::run_tool(db, vectors, "documents", {{"name", arg_text("query")}}, now);
  if (app != "mail") return fmt::format("No Google app called \"{}\": mail, calendar, contacts or drive.", app);
  const std::string query = arg_text("query");
  if (query.empty()) {
    nlohmann::json days = 7;
    if (args.is_object() && args.contains("days") && args["days"].is_number_integer()) days = args["days"];
    return memory_tools::run_tool(db, vectors, "mail", {{"days", days}}, now);
  }
  int64_t limit = 50;
  if (args.is_object() && args.contains("max") && args["max"].is_number_integer()) {
    const auto& m = args["max"];
    if (m.is_number_unsigned() || m.get<int64_t>() >= 0) {
      uint64_t v = m.is_number_unsigned() ? m.get<uint64_t>() : uint64_t(m.get<int64_t>());
      limit = v == 0 ? 1 : int64_t(std::min<uint64_t>(v, 200));
    }
  }
  if (!google_auth::connected()) return fmt::format("Gmail search \"{}\" did not run: {}", query, kNotConnected);
  const std::string search = query + " -in:spam -in:trash";
  std::vector<std::string> ids;
  int64_t estimate = 0;
  bool complete = false;
  std::optional<std::string> token;
  for (int page = 0; page < 4; ++page) {
    int64_t n = std::min<int64_t>(100, limit - int64_t(ids.size()));
    std::string url = fmt::format("{}/messages?maxResults={}&q={}", gmail_root(), n, url_encode(search));
    if (token) url += "&pageToken=" + url_encode(*token);
    auto reply = get_json(db, url);
    if (!reply) return fmt::format("Gmail search \"{}\" did not run: {}", query, reply.error());
    if (reply->is_object() && reply->contains("resultSizeEstimate") && (*reply)["resultSizeEstimate"].is_number_integer())
      estimate = std::max(estimate, (*reply)["resultSizeEstimate"].get<int64_t>());
    for (auto& id : message_ids(*reply)) ids.push_back(std::move(id));
    auto t = reply->is_object() ? reply->find("nextPageToken") : reply->end();
    if (!reply->is_object() || t == reply->end() || !t->is_string()) {
      complete = true;
      break;
    }
    token = t->get<std::string>();
    if (int64_t(ids.size()) >= limit) break;
  }
  std::vector<SearchHit> hits;
  for (size_t start = 0; start < ids.size(); start += 8) {
    std::vector<std::string> batch(ids.begin() + start, ids.begin() + std::min(ids.size(), start + 8));
    auto got = all_at_once<SearchHit>(batch, [&db](const std::string& id) -> std::optional<SearchHit> {
      auto m = get_json(db, gmail_root() + "/messages/" + url_encode(id) +
                                "?format=metadata&metadataHeaders=From&metadataHeaders=Subject");
      if (!m || !m->is_object()) return std::nullopt;
      SearchHit h;
      if (auto d = m->find("internalDate"); d != m->end() && d->is_string()) {
        try {
          size_t used = 0;
          h.time = std::stoll(d->get<std::string>(), &used);
          if (used != d->get<std::string>().size()) h.time = 0;
        } catch (const std::exception&) {
          h.time = 0;
        }
      }
      h.from = header_value(*m, "From");
      h.subject = header_value(*m, "Subject");
      std::string snip = m->contains("snippet") && (*m)["snippet"].is_string() ? (*m)["snippet"].get<std::string>() : "";
      for (auto [a, b] : {std::pair{"&#39;", "'"}, {"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}})
        snip = replace_all(snip, a, b);
      h.snippet = snip;
      return h;
    });
    for (auto& h : got)
      if (h) hits.push_back(std::move(*h));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.time > b.time; });
  std::vector<std::string> lines;
  int64_t left_out = 0;
  for (const auto& h : hits) {
    if (guard::sensitive_kind(h.subject, h.subject + "\n" + h.snippet)) {
      ++left_out;
      continue;
    }
    auto [name, address] = parse_address(h.from);
    std::string domain;
    if (size_t at = address.rfind('@'); at != std::string::npos) domain = address.substr(at + 1);
    std::string label = !name.empty() && !domain.empty() ? fmt::format("{} ({})", name, domain)
                        : !name.empty()                  ? name
                        : !domain.empty()                ? domain
                                                         : "unknown sender";
    lines.push_back(fmt::format("- {} \u00b7 {} \u00b7 {}: {}", storage::day_label(h.time), label,
                                h.subject.empty() ? "(no subject)" : h.subject, text::first_chars(h.snippet, 140)));
  }
  const std::string account = google_auth::load().value_or(google_auth::Tokens{}).email;
  std::string header =
      fmt::format("Gmail search \"{}\" in {}: {} message(s), newest first", query, account, lines.size());
  if (left_out > 0) header += fmt::format("; {} left out (never read: banking, crypto, keys)", left_out);
  if (!complete)
    header += fmt::format("; about {} match in all, so narrow the search (a date range, a subject) for the rest",
                          estimate);
  if (lines.empty())
    return header +
           ". Nothing matched: try the sender's domain (from:example.com), a subject word, or a wider date range.";
  std::string out = header + ":";
  for (const auto& l : lines) out += "\n" + l;
  return out;
}

std::vector<storage::google::NamedPerson> gmail_people_named(const storage::Storage& db, std::string_view name) {
  auto people = storage::people_named(db, name);
  std::string trimmed = text::trim(name);
  auto words = text::split_white(trimmed);
  std::string word = text::to_lower(words.empty() ? trimmed : words[0]);
  if (text::char_count(word) < 3 || !google_auth::connected()) return people;
  const auto& clock = vclock::get();
  std::optional<std::vector<storage::google::NamedPerson>> found;
  {
    std::lock_guard lock(g_people_mutex);
    for (const auto& e : g_people_cache)
      if (e.word == word && clock.mono_ns() - e.stored_ns < kCacheNs) found = e.people;
  }
  if (!found) {
    auto list = get_json(db, fmt::format("{}/messages?maxResults=10&q={}", gmail_root(),
                                         url_encode(word + " -in:spam -in:trash")));
    if (list) {
      auto messages = all_at_once<nlohmann::json>(message_ids(*list), [&db](const std::string& id) -> std::optional<nlohmann::json> {
        auto m = get_json(db, gmail_root() + "/messages/" + url_encode(id) +
                                  "?format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc"
                                  "&metadataHeaders=Subject");
        if (!m) return std::nullopt;
        return *m;
      });
      std::vector<storage::google::NamedPerson> from_gmail;
      for (const auto& m : messages) {
        if (!m) continue;
        std::vector<std::pair<std::string, std::string>> headers;
        const auto ptr = nlohmann::json::json_pointer("/payload/headers");
        if (m->contains(ptr) && (*m)[ptr].is_array())
          for (const auto& h : (*m)[ptr])
            if (h.is_object() && h.contains("name") && h["name"].is_string() && h.contains("value") &&
                h["value"].is_string())
              headers.emplace_back(h["name"].get<std::string>(), h["value"].get<std::string>());
        std::string subject;
        for (const auto& [n, v] : headers)
          if (n == "Subject") {
            subject = text::first_chars(v, 60);
            break;
          }
        for (const auto& [n, v] : headers) {
          if (n == "Subject") continue;
          size_t start = 0;
          while (start <= v.size()) {
            size_t comma = v.find(',', start);
            std::string piece = text::trim(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            start = comma == std::string::npos ? v.size() + 1 : comma + 1;
            size_t lt = piece.rfind('<');
            if (lt == std::string::npos) continue;
            std::string addr = piece.substr(lt + 1);
            while (!addr.empty() && addr.back() == '>') addr.pop_back();
            addr = text::to_lower(text::trim(addr));
            std::string who = text::trim(piece.substr(0, lt));
            while (!who.empty() && who.front() == '"') who.erase(0, 1);
            while (!who.empty() && who.back() == '"') who.pop_back();
            if (addr.find('@') == std::string::npos) continue;
            auto name_words = text::alnum_words(text::to_lower(who));
            if (std::find(name_words.begin(), name_words.end(), word) == name_words.end()) continue;
            bool known = false;
            for (const auto& p : from_gmail)
              if (p.email == addr) known = true;
            if (!known)
              from_gmail.push_back({who, addr, fmt::format("in Gmail ({} of \"{}\")", n, subject)});
          }
        }
      }
      std::lock_guard lock(g_people_mutex);
      const int64_t now = clock.mono_ns();
      std::erase_if(g_people_cache,
                    [&](const CacheEntry& e) { return e.word == word || now - e.stored_ns >= kCacheNs; });
      g_people_cache.push_back({word, now, from_gmail});
      found = std::move(from_gmail);
    } else {
      found.emplace();
    }
  }
  for (auto& p : *found) {
    bool dup = false;
    for (const auto& q : people)
      if (q.email && p.email && *q.email == *p.email) dup = true;
    if (!dup) people.push_back(std::move(p));
  }
  return people;
}

std::optional<std::string> find_sign_in_code(const storage::Storage& db, std::string_view site, int64_t start_ms) {
  if (!google_auth::connected()) return std::nullopt;
  std::string key = text::trim(site);
  while (key.starts_with("www.") || key.starts_with("WWW.")) key.erase(0, 4);
  key = text::to_lower(key);
  key = key.substr(0, key.find('.'));
  if (text::char_count(key) < 2) return std::nullopt;
  auto list = get_json(db, fmt::format("{}/messages?maxResults=10&q={}", gmail_root(),
                                       url_encode("newer_than:1d -in:spam -in:trash")));
  if (!list) return std::nullopt;
  const std::string account = google_auth::load().value_or(google_auth::Tokens{}).email;
  const int64_t cutoff = start_ms - 60'000;
  static const char* kWords[] = {"code",  "otp",      "verif",    "sign in",  "sign-in",
                                 "log in", "login",   "passcode", "one-time", "one time"};
  for (const auto& id : message_ids(*list)) {
    auto m = get_json(db, gmail_root() + "/messages/" + url_encode(id) + "?format=full");
    if (!m) continue;
    auto mail = parse_mail(*m, account);
    if (!mail) continue;
    if (mail->time < cutoff) return std::nullopt;
    std::string domain;
    if (size_t at = mail->sender_address.rfind('@'); at != std::string::npos) domain = mail->sender_address.substr(at + 1);
    const bool belongs = domain.find(key) != std::string::npos ||
                         text::to_lower(mail->sender_name).find(key) != std::string::npos ||
                         text::to_lower(mail->subject).find(key) != std::string::npos;
    if (!belongs || mail->from_me || guard::sensitive_kind(mail->subject, mail->body)) continue;
    const std::string hay = mail->subject + "\n" + text::first_chars(mail->body, 3000);
    std::optional<std::string> best;
    int best_rank = 3;
    size_t pos = 0;
    while (pos < hay.size()) {
      // CODE_PATTERN, (?:^|[^0-9])([0-9]{4,8})(?:[^0-9]|$): a run of 4 to 8
      // digits with a separator (or an end) on each side; a match takes the
      // separator after it, so the next match cannot open with it.
      size_t i = pos;
      while (i < hay.size() && !(hay[i] >= '0' && hay[i] <= '9')) ++i;
      if (i >= hay.size()) break;
      size_t j = i;
      while (j < hay.size() && hay[j] >= '0' && hay[j] <= '9') ++j;
      const size_t len = j - i;
      const bool opens = i == 0 || i - 1 >= pos;
      if (!opens || len < 4 || len > 8) {
        pos = j;
        continue;
      }
      pos = j < hay.size() ? j + 1 : j;
      size_t from = i >= 80 ? i - 80 : 0, to = std::min(hay.size(), j + 80);
      while (from > 0 && (static_cast<unsigned char>(hay[from]) & 0xC0) == 0x80) --from;
      while (to < hay.size() && (static_cast<unsigned char>(hay[to]) & 0xC0) == 0x80) ++to;
      std::string window = text::to_lower(hay.substr(from, to - from));
      bool near_word = false;
      for (const char* w : kWords)
        if (window.find(w) != std::string::npos) near_word = true;
      if (!near_word) continue;
      int rank = len == 6 ? 0 : len >= 7 ? 1 : 2;
      if (!best || rank < best_rank) {
        best = hay.substr(i, len);
        best_rank = rank;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

}  // namespace google_sync
