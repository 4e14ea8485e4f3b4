// The assistant's Gmail search over the live mailbox and the memory's
// Google readers.
#include "assistant/gmail_search.h"

#include <algorithm>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/text.h"
#include "google/gmail.h"
#include "google/google_api.h"
#include "google/google_auth.h"
#include "core/oauth.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

struct SearchHit {
  int64_t time = 0;
  std::string from;
  std::string subject;
  std::string snippet;
};

}  // namespace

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
        snip = text::replace_all(snip, a, b);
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

}  // namespace google_sync
