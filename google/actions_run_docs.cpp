// Carrying out the document and spreadsheet cards: a new Google Doc with
// the card's text, a new Google Sheet with its tabs filled and formatted.
#include <algorithm>

#include <fmt/format.h>

#include "google/actions.h"
#include "google/actions_run.h"
#include "core/url_encode.h"
#include "google/google_api.h"
#include "models/endpoints.h"

namespace actions {
namespace {

using json = nlohmann::json;

std::optional<std::string> string_at(const json& reply, const char* key) {
  if (reply.is_object() && reply.contains(key) && reply[key].is_string()) return reply[key].get<std::string>();
  return std::nullopt;
}

std::string range_of(std::string_view name) {
  std::string quoted;
  for (char c : name) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return fmt::format("'{}'!A1", quoted);
}

json format_requests(int64_t sheet_id, size_t columns) {
  return json::array({
      {{"repeatCell",
        {{"range", {{"sheetId", sheet_id}, {"startRowIndex", 0}, {"endRowIndex", 1}}},
         {"cell",
          {{"userEnteredFormat",
            {{"textFormat", {{"bold", true}}}, {"backgroundColor", {{"red", 0.95}, {"green", 0.93}, {"blue", 0.9}}}}}}},
         {"fields", "userEnteredFormat(textFormat,backgroundColor)"}}}},
      {{"updateSheetProperties",
        {{"properties", {{"sheetId", sheet_id}, {"gridProperties", {{"frozenRowCount", 1}}}}},
         {"fields", "gridProperties.frozenRowCount"}}}},
      {{"autoResizeDimensions",
        {{"dimensions",
          {{"sheetId", sheet_id}, {"dimension", "COLUMNS"}, {"startIndex", 0}, {"endIndex", columns}}}}}},
  });
}

}  // namespace

std::vector<int64_t> sheet_ids(const json& sheets) {
  std::vector<int64_t> out;
  if (!sheets.is_array()) return out;
  const auto ptr = json::json_pointer("/properties/sheetId");
  for (const auto& s : sheets) {
    if (!s.is_object() || !s.contains(ptr)) continue;
    const auto& id = s[ptr];
    if (id.is_number_integer() && id.get<int64_t>() >= 0) out.push_back(id.get<int64_t>());
  }
  return out;
}

Result<RunResult> create_doc(const storage::Storage& store, const nlohmann::ordered_json& payload) {
  const auto api = endpoints::get().google_docs_api;
  // Each create makes another document: tried once.
  auto made = google_sync::create_once(store, api + "/v1/documents", {{"title", str_field(payload, "title")}});
  if (!made) return fail("{}", made.error());
  // Ids go into paths encoded: a reply cannot move the request elsewhere.
  auto id = string_at(*made, "documentId");
  if (!id) return fail("Google didn't return the new document");
  json insert = {{"requests", json::array({{{"insertText",
                                             {{"location", {{"index", 1}}}, {"text", str_field(payload, "content")}}}}})}};
  auto inserted = google_sync::request_with_retry(store, "POST", fmt::format("{}/v1/documents/{}:batchUpdate", api, line::url_encode(*id)),
                                                  insert);
  if (!inserted) return fail("{}", inserted.error());
  return RunResult{"Created in your Google Docs.",
                   fmt::format("{}/document/d/{}/edit", endpoints::get().google_docs_web, line::url_encode(*id))};
}

Result<RunResult> create_sheet(const storage::Storage& store, const nlohmann::ordered_json& payload) {
  const auto api = endpoints::get().google_sheets_api;
  auto tabs_it = payload.find("tabs");
  const auto tabs = read_tabs(tabs_it != payload.end() ? json(*tabs_it) : json());
  json sheets = json::array();
  for (const auto& tab : tabs) sheets.push_back({{"properties", {{"title", tab.name}}}});
  auto made = google_sync::create_once(
      store, api + "/v4/spreadsheets", {{"properties", {{"title", str_field(payload, "title")}}}, {"sheets", sheets}});
  if (!made) return fail("{}", made.error());
  auto id = string_at(*made, "spreadsheetId");
  if (!id) return fail("Google didn't return the new sheet");
  const auto ids = sheet_ids(made->is_object() && made->contains("sheets") ? (*made)["sheets"] : json());

  json data = json::array();
  for (const auto& tab : tabs) data.push_back({{"range", range_of(tab.name)}, {"values", tab.rows}});
  auto filled = google_sync::request_with_retry(store, "POST",
                                                fmt::format("{}/v4/spreadsheets/{}/values:batchUpdate", api, line::url_encode(*id)),
                                                {{"valueInputOption", "USER_ENTERED"}, {"data", data}});
  if (!filled) return fail("{}", filled.error());

  json requests = json::array();
  for (size_t i = 0; i < std::min(tabs.size(), ids.size()); ++i) {
    size_t columns = 0;
    for (const auto& row : tabs[i].rows) columns = std::max(columns, row.size());
    for (auto& r : format_requests(ids[i], columns)) requests.push_back(std::move(r));
  }
  // The values are in place; a failed format leaves the sheet plain.
  if (!requests.empty())
    (void)google_sync::request_with_retry(store, "POST", fmt::format("{}/v4/spreadsheets/{}:batchUpdate", api, line::url_encode(*id)),
                                          {{"requests", requests}});
  return RunResult{"Created in your Google Sheets.",
                   fmt::format("{}/spreadsheets/d/{}/edit", endpoints::get().google_sheets_web, line::url_encode(*id))};
}

}  // namespace actions
