// Carrying out an e-mail card: the MIME message with its threading headers
// and Drive attachments, sent or saved as a Gmail draft, or opened in the
// Gmail compose page when Gmail is not connected for an offered card.
#include <algorithm>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/oauth.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "core/uuid.h"
#include "google/actions.h"
#include "google/actions_cards.h"
#include "google/actions_run.h"
#include "google/google_api.h"
#include "models/endpoints.h"

namespace actions {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

std::string boundary(std::string_view prefix) {
  std::string id = uuid::v4();
  std::erase(id, '-');
  return std::string(prefix) + id;
}

// Header text stays on its line: control characters become spaces.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// Standard base64 in lines of 76 characters joined with CR LF.
void append_base64_lines(std::string& out, std::string_view bytes) {
  constexpr size_t kLineBytes = 57;  // 76 characters
  constexpr size_t kChunk = kLineBytes * 1024;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::string encoded = base64_standard(bytes.substr(at, kChunk));
    for (size_t i = 0; i < encoded.size(); i += 76) {
      if (at > 0 || i > 0) out += "\r\n";
      out.append(encoded, i, 76);
    }
  }
}

std::string encoded_name(std::string_view name) {
  std::string n = one_line(name);
  std::replace(n.begin(), n.end(), '"', '\'');
  return mime_header_text(n);
}

std::string text_part(std::string_view body) {
  std::string out = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  append_base64_lines(out, body);
  return out;
}

}  // namespace

void append_mime(std::string& out, const std::vector<std::string>& to, std::string_view subject,
                 const std::vector<std::pair<std::string, std::string>>& threading, std::string_view body,
                 std::vector<MailFile>& files) {
  // One allocation for the whole message: growing by doubling would hold
  // two copies of it at once.
  size_t encoded = 4 * (body.size() / 3 + 1) * 78 / 76 + 1024;
  for (const auto& f : files) encoded += 4 * (f.content.size() / 3 + 1) * 78 / 76 + 512 + f.name.size() * 4;
  out.reserve(out.size() + encoded);
  std::string to_line;
  for (const auto& r : to) to_line += (to_line.empty() ? "" : ", ") + r;
  out += "To: " + to_line + "\r\n";
  out += "Subject: " + mime_header_text(one_line(subject)) + "\r\n";
  for (const auto& [name, value] : threading) out += name + ": " + one_line(value) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  if (files.empty()) {
    out += text_part(body);
    return;
  }
  const std::string b = boundary("nimbo-");
  out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
  out += "--" + b + "\r\n" + text_part(body) + "\r\n";
  for (auto& f : files) {
    const std::string name = encoded_name(f.name);
    out += "--" + b + "\r\n";
    out += "Content-Type: " + one_line(f.type) + "; name=\"" + name + "\"\r\n";
    out += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    append_base64_lines(out, f.content);
    out += "\r\n";
    std::string().swap(f.content);
  }
  out += "--" + b + "--\r\n";
}

namespace {

std::vector<std::string> recipients_of(const ojson& payload) {
  std::vector<std::string> out;
  auto it = payload.find("to");
  if (it == payload.end() || !it->is_array()) return out;
  for (const auto& r : *it)
    if (r.is_string()) out.push_back(r.get<std::string>());
  return out;
}

std::string thread_field(const ojson& payload, const char* key) {
  auto it = payload.find("thread");
  return it != payload.end() ? str_field(*it, key) : std::string();
}

// In-Reply-To and References of the answered message, or nothing when it
// cannot be read: the reply still goes out, only unthreaded by headers.
std::vector<std::pair<std::string, std::string>> threading_headers(const storage::Storage& store,
                                                                    std::string_view message_id) {
  if (message_id.empty()) return {};
  auto got = google_sync::with_retry(
      store, fmt::format("{}/gmail/v1/users/me/messages/{}?format=metadata&metadataHeaders=Message-ID"
                         "&metadataHeaders=References",
                         endpoints::get().google_gmail_api, line::url_encode(message_id)));
  if (!got) return {};
  auto message = jsonx::parse_one(*got);
  if (!message) return {};
  auto id = message_header(*message, "Message-ID");
  if (!id) return {};
  auto refs = message_header(*message, "References");
  return {{"In-Reply-To", *id}, {"References", refs ? *refs + " " + *id : *id}};
}

Result<RunResult> open_compose(const ojson& payload, const std::vector<std::string>& to) {
  std::string joined;
  for (const auto& r : to) joined += (joined.empty() ? "" : ",") + r;
  const std::string url = fmt::format("{}/mail/?view=cm&fs=1&to={}&su={}&body={}", endpoints::get().gmail_web,
                                      line::url_encode(joined), line::url_encode(str_field(payload, "subject")),
                                      line::url_encode(str_field(payload, "body")));
  TRY(open_url(url));
  auto attach = payload.find("attach");
  const bool files = attach != payload.end() && attach->is_array() && !attach->empty();
  return RunResult{fmt::format("Opened in Gmail, written and ready to send there.{}", files ? " Attach the files there." : ""),
                   std::nullopt};
}

// The Drive files of the card, within the budget.
Result<std::vector<MailFile>> fetch_attachments(const storage::Storage& store, const ojson& payload) {
  std::vector<MailFile> files;
  auto attach = payload.find("attach");
  if (attach == payload.end() || !attach->is_array()) return files;
  size_t total = 0;
  const std::string drive = endpoints::get().google_api + "/drive/v3/files/";
  for (const auto& entry : *attach) {
    const std::string id = str_field(entry, "id");
    if (id.empty()) continue;
    MailFile f;
    auto name = entry.find("name");
    f.name = name != entry.end() && name->is_string() ? name->get<std::string>() : "File";
    auto mime = entry.find("mime");
    f.type = mime != entry.end() && mime->is_string() ? mime->get<std::string>() : "application/octet-stream";
    std::string url;
    if (f.type.starts_with("application/vnd.google-apps.")) {
      url = drive + line::url_encode(id) + "/export?mimeType=application/pdf";
      f.type = "application/pdf";
      if (!text::to_lower(f.name).ends_with(".pdf")) f.name += ".pdf";
    } else {
      url = drive + line::url_encode(id) + "?alt=media&supportsAllDrives=true";
    }
    // Reads no more than what is left of the budget (and one byte to tell).
    auto got = google_sync::get_bytes_with_retry(store, url, kMailAttachBudget - total);
    if (!got) return fail("Couldn't get {} from your Drive: {}", f.name, got.error());
    total += got->size();
    if (total > kMailAttachBudget)
      return fail(
          "The files are too big to send by email together (over 18 MB). Remove one in the panel and try again.");
    f.content = std::move(*got);
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace

std::string mime_header_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  return "=?UTF-8?B?" + base64_standard(text) + "?=";
}

std::string base64_standard(std::string_view bytes) { return base64::encode(bytes); }

std::optional<std::string> message_header(const json& message, std::string_view name) {
  const auto ptr = json::json_pointer("/payload/headers");
  if (!message.is_object() || !message.contains(ptr) || !message[ptr].is_array()) return std::nullopt;
  for (const auto& h : message[ptr]) {
    if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) continue;
    if (!text::ascii_iequal(h["name"].get<std::string>(), name)) continue;
    if (h.contains("value") && h["value"].is_string()) return h["value"].get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

Result<RunResult> send_mail(const storage::Storage& store, const PendingAction& card,
                            const std::optional<std::string>& choice) {
  const auto& payload = card.payload;
  const auto to = recipients_of(payload);
  if (to.empty()) return fail("Add who it goes to first.");
  if (google_ready("gmail")) {
    if (!card.unasked) return fail("Google isn't connected. Connect it in Settings › Connections › Google apps.");
    return open_compose(payload, to);
  }
  // A recipient that could break its header line never reaches one.
  for (const auto& r : to)
    if (!header_safe_recipient(r)) return fail("Check who it goes to: {} isn't an e-mail address.", one_line(r));

  const std::string thread_id = thread_field(payload, "thread_id");
  const auto threading = threading_headers(store, thread_field(payload, "message_id"));
  auto files = TRY(fetch_attachments(store, payload));
  const bool draft = choice && *choice == "draft";
  const std::string gmail = endpoints::get().google_gmail_api;

  Result<json> reply = json();
  if (files.empty()) {
    std::string message;
    append_mime(message, to, str_field(payload, "subject"), threading, str_field(payload, "body"), files);
    json inner = {{"raw", google_auth::b64url_encode(message)}};
    if (!thread_id.empty()) inner["threadId"] = thread_id;
    reply = draft ? google_sync::create_once(store, gmail + "/gmail/v1/users/me/drafts", {{"message", inner}})
                  : google_sync::create_once(store, gmail + "/gmail/v1/users/me/messages/send", inner);
  } else {
    json meta = json::object();
    if (!thread_id.empty()) meta["threadId"] = thread_id;
    if (draft) meta = {{"message", meta}};
    const std::string up = boundary("nimbo-up-");
    std::string body = "--" + up + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + meta.dump() +
                       "\r\n--" + up + "\r\nContent-Type: message/rfc822\r\n\r\n";
    append_mime(body, to, str_field(payload, "subject"), threading, str_field(payload, "body"), files);
    body += "\r\n--" + up + "--\r\n";
    const std::string path = draft ? "/upload/gmail/v1/users/me/drafts" : "/upload/gmail/v1/users/me/messages/send";
    reply = google_sync::upload_once(store, gmail + path + "?uploadType=multipart",
                                     "multipart/related; boundary=" + up, std::move(body));
  }
  if (!reply) return fail("{}", reply.error());
  auto text_at = [&](const char* pointer) {
    const auto ptr = json::json_pointer(pointer);
    return reply->is_object() && reply->contains(ptr) && (*reply)[ptr].is_string() ? (*reply)[ptr].get<std::string>()
                                                                                  : std::string();
  };
  const std::string web = endpoints::get().gmail_web;
  if (draft) return RunResult{"Saved as a draft in Gmail.", fmt::format("{}/mail/u/0/#drafts?compose={}", web,
                                                                       line::url_encode(text_at("/message/id")))};
  if (auto hooks = run_hooks(); hooks.sent_mail) hooks.sent_mail(store, str_field(payload, "body"));
  return RunResult{"Sent.", fmt::format("{}/mail/u/0/#sent/{}", web, line::url_encode(text_at("/threadId")))};
}

}  // namespace actions
