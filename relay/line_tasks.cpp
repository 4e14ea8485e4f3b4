// The line's task, watch, stop and login commands.
#include "relay/line_tasks.h"

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "platform/url_opener.h"

namespace line {

namespace {

std::optional<PageReceipt> open_receipt(const WireReceipt& w, const Key& key) {
  auto sealed = unseal(key, w.blob);
  if (!sealed) return std::nullopt;
  PageReceipt r;
  r.amount_minor = w.amount_minor;
  r.currency = w.currency;
  r.at = w.at;
  r.merchant = jsonx::string_member(*sealed, "merchant").value_or("");
  r.summary = jsonx::string_member(*sealed, "summary").value_or("");
  r.order_id = jsonx::string_member(*sealed, "order_id");
  return r;
}

bool is_web_address(std::string_view url) {
  const std::string lower = text::to_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

ordered_json page_tasks(const TaskListBody& body, const std::optional<Key>& key) {
  ordered_json out = ordered_json::array();
  for (const auto& t : body.tasks) {
    std::optional<PageReceipt> receipt;
    if (t.receipt && key) receipt = open_receipt(*t.receipt, *key);
    out.push_back(to_page_json(t, receipt));
  }
  return out;
}

Result<ordered_json> tasks() {
  auto token = backend::session_token();
  if (!token) return ordered_json::array();
  // Without the key the list still comes, only without its receipts.
  HeldKey key;
  if (auto k = data_key()) key.key = *k;
  auto response = TRY(request("GET", "/v1/line/tasks", *token));
  TRY(plain_check(response));
  auto body = read_record_text<TaskListBody>(response.body);
  if (!body) return fail("could not read the server's answer: {}", body.error());
  return page_tasks(*body, key.key);
}

Result<void> watch(shell::App&) {
  auto token = backend::session_token();
  if (!token) return fail("Sign in first.");
  auto response = TRY(request("GET", "/v1/line/watch", *token));
  auto reply = jsonx::parse_strict(response.body);
  if (!reply) return fail(reply.error());
  if (auto url = jsonx::string_member(*reply, "url")) {
    // The back end names the page; anything but a web address (a file, a
    // program's scheme) is not opened.
    if (!is_web_address(*url)) return fail("could not open your browser: not a web address");
    if (auto opened = url_opener::open(*url); !opened) return fail("could not open your browser: {}", opened.error());
    return {};
  }
  return fail(jsonx::string_member(*reply, "error").value_or("nothing is running"));
}

Result<LineStatus> stop_task(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return LineStatus{};
  auto response = TRY(request("POST", "/v1/line/stop", *token));
  TRY(plain_check(response));
  return fetch_status(app);
}

Result<LineStatus> sign_out(shell::App& app, std::string_view site) {
  auto token = backend::session_token();
  if (!token) return LineStatus{};
  const std::string clean = text::to_lower(text::trim(site));
  bool ok = !clean.empty();
  for (char c : clean) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  // "." and ".." would name another path once the address is normalised.
  if (clean.find_first_not_of('.') == std::string::npos) ok = false;
  if (!ok) return fail("not a site");
  auto response = TRY(request("DELETE", "/v1/line/login/" + clean, *token));
  TRY(plain_check(response));
  return fetch_status(app);
}

}  // namespace line
