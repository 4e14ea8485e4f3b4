// Live Gmail reads, and the look-ups of people by name and of one-time
// sign-in codes in recent mail.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/guard.h"
#include "core/regex.h"
#include "core/text.h"
#include "google/gmail.h"
#include "google/google_api.h"
#include "google/google_auth.h"
#include "core/oauth.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

struct CacheEntry {
  std::string word;
  int64_t stored_ns = 0;
  std::vector<storage::google::NamedPerson> people;
};
std::mutex g_people_mutex;
std::vector<CacheEntry> g_people_cache;
constexpr int64_t kCacheNs = int64_t{600} * 1'000'000'000;

}  // namespace

std::vector<std::string> message_ids(const nlohmann::json& reply) {
  std::vector<std::string> ids;
  auto msgs = reply.is_object() ? reply.find("messages") : reply.end();
  if (!reply.is_object() || msgs == reply.end() || !msgs->is_array()) return ids;
  for (const auto& m : *msgs)
    if (m.is_object() && m.contains("id") && m["id"].is_string()) ids.push_back(m["id"].get<std::string>());
  return ids;
}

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
