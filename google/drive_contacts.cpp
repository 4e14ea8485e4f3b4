// The Drive and Contacts steps of a full pass: recently edited Docs, Sheets
// and Slides as text, and the saved and other contacts.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "google/google_api.h"
#include "google/google_sync.h"
#include "google/sync_helpers.h"
#include "google/value_texts.h"
#include "core/oauth.h"
#include "models/endpoints.h"
#include "storage/google/google.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

std::string str_at(const nlohmann::json& j, const char* ptr) {
  const auto p = nlohmann::json::json_pointer(ptr);
  return j.contains(p) && j[p].is_string() ? j[p].get<std::string>() : "";
}

std::string joined_values(const nlohmann::json& j, const char* key) {
  std::string out;
  auto it = j.find(key);
  if (it == j.end()) return out;
  for (const auto& v : google_sync::value_texts(*it)) out += (out.empty() ? "" : "\n") + v;
  return out;
}

std::string birthday(const nlohmann::json& p) {
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  const auto ptr = nlohmann::json::json_pointer("/birthdays/0/date");
  if (!p.contains(ptr) || !p[ptr].is_object()) return "";
  const auto& d = p[ptr];
  auto nonneg = [](const nlohmann::json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); };
  if (!d.contains("month") || !d.contains("day") || !nonneg(d["month"]) || !nonneg(d["day"])) return "";
  int64_t m = d["month"].get<int64_t>();
  int64_t idx = m <= 0 ? 0 : m > 12 ? 11 : m - 1;
  return fmt::format("{} {}", d["day"].get<int64_t>(), months[idx]);
}

}  // namespace

Result<std::string> sync_drive(const storage::Storage& db) {
  static const std::pair<const char*, const char*> kExports[] = {
      {"application/vnd.google-apps.document", "text/plain"},
      {"application/vnd.google-apps.spreadsheet", "text/csv"},
      {"application/vnd.google-apps.presentation", "text/plain"},
  };
  const int64_t cutoff = vclock::get().now_ms() - 15'552'000'000;
  std::vector<std::string> mimes;
  for (const auto& [mime, _] : kExports) mimes.emplace_back(mime);
  const std::string types = fmt::format("{}", fmt::join(google_sync::mime_type_clauses(mimes), " or "));
  const std::string q = fmt::format("trashed=false and ({}) and modifiedTime > '{}'", types, utc_stamp(cutoff));
  const std::string fields = "nextPageToken,files(id,name,mimeType,modifiedTime,owners(displayName),webViewLink)";
  const std::string api = endpoints::get().google_api;
  int64_t listed = 0, read = 0;
  std::optional<std::string> token;
  for (int page = 0; page < 5; ++page) {
    std::string url = fmt::format("{}/drive/v3/files?pageSize=100&orderBy=modifiedTime%20desc&q={}&fields={}", api,
                                  url_encode(q), url_encode(fields));
    if (token) url += "&pageToken=" + url_encode(*token);
    auto reply = get_json(db, url);
    if (!reply) return fail("{}", reply.error());
    if (auto files = reply->find("files"); files != reply->end() && files->is_array()) {
      for (const auto& f : *files) {
        if (!f.is_object()) continue;
        ++listed;
        std::string id = str_at(f, "/id"), mime = str_at(f, "/mimeType");
        int64_t modified = parse_rfc3339(str_at(f, "/modifiedTime")).value_or(0);
        if (id.empty()) continue;
        if (auto old = storage::gdrive_modified_ms(db, id); old && *old == modified) {
          auto stored = storage::gdrive_file(db, id);
          if (stored && !text::trim(stored->text).empty()) continue;
        }
        const char* as = nullptr;
        for (const auto& [m, e] : kExports)
          if (mime == m) as = e;
        if (!as) continue;
        std::string body;
        auto exported = with_retry(db, fmt::format("{}/drive/v3/files/{}/export?mimeType={}", api, url_encode(id),
                                                   url_encode(as)));
        if (!exported) {
          db_lock::note(fmt::format("[google] drive: could not read a file's text ({})",
                                    text::first_chars(exported.error(), 120)));
        } else {
          body = text::first_chars(scrub::scrub(*exported).text, 40'000);
        }
        storage::google::GdriveFile file;
        file.id = id;
        file.name = str_at(f, "/name");
        if (!f.contains("name") || !f["name"].is_string()) file.name = "Untitled";
        file.mime = mime;
        file.modified_ms = modified;
        if (auto owners = f.find("owners"); owners != f.end() && owners->is_array())
          file.owners = fmt::format("{}", fmt::join(google_sync::display_names({owners->begin(), owners->end()}), ", "));
        if (f.contains("webViewLink") && f["webViewLink"].is_string()) file.link = f["webViewLink"].get<std::string>();
        file.text = std::move(body);
        if (!pass_still_current()) return fail("Google was disconnected during the sync.");
        storage::upsert_gdrive_file(db, file);
        ++read;
      }
    }
    auto t = reply->find("nextPageToken");
    if (t == reply->end() || !t->is_string()) break;
    token = t->get<std::string>();
  }
  return fmt::format("{} documents edited in the last 6 months, {} read anew", listed, read);
}

Result<std::string> sync_contacts(const storage::Storage& db) {
  struct Source {
    std::string path;
    const char* member;
    bool other;
  };
  const Source sources[] = {
      {endpoints::get().google_people_api +
           "/v1/people/me/connections?personFields=names,emailAddresses,phoneNumbers,organizations,birthdays&pageSize=1000",
       "connections", false},
      {endpoints::get().google_people_api + "/v1/otherContacts?readMask=names,emailAddresses&pageSize=1000",
       "otherContacts", true},
  };
  int64_t count = 0;
  bool skipped_other = false;
  for (const auto& src : sources) {
    std::optional<std::string> token;
    for (int page = 0; page < 10; ++page) {
      std::string url = token ? fmt::format("{}&pageToken={}", src.path, url_encode(*token)) : src.path;
      auto reply = get_json(db, url);
      if (!reply) {
        if (!src.other) return fail("{}", reply.error());
        vlog::info("google", "other contacts skipped: {}", reply.error());
        db_lock::note(fmt::format("[google] other contacts skipped: {}", text::first_chars(reply.error(), 160)));
        skipped_other = true;
        break;
      }
      if (auto people = reply->find(src.member); people != reply->end() && people->is_array()) {
        for (const auto& p : *people) {
          if (!p.is_object()) continue;
          std::string resource = str_at(p, "/resourceName");
          std::string name = text::trim(str_at(p, "/names/0/displayName"));
          std::string emails = joined_values(p, "emailAddresses");
          if (resource.empty() || (name.empty() && emails.empty())) continue;
          if (!pass_still_current()) return fail("Google was disconnected during the sync.");
          storage::upsert_gcontact(db, resource, name, emails, joined_values(p, "phoneNumbers"),
                                   str_at(p, "/organizations/0/name"), str_at(p, "/organizations/0/title"), birthday(p),
                                   src.other);
          ++count;
        }
      }
      auto t = reply->find("nextPageToken");
      if (t == reply->end() || !t->is_string()) break;
      token = t->get<std::string>();
    }
  }
  return skipped_other ? fmt::format("{} contacts (other contacts skipped this time)", count)
                       : fmt::format("{} contacts", count);
}

}  // namespace google_sync
