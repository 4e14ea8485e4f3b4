// One Gmail message, as the API returns it, read into a plain record: the
// body part, HTML to text, the quoted history cut, headers and addresses.
#include "core/clock.h"
#include "core/text.h"
#include "google/gmail.h"
#include "core/oauth.h"
#include "core/content_hash.h"
#include "models/endpoints.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string strip_quotes(std::string s) {
  while (!s.empty() && s.front() == '"') s.erase(0, 1);
  while (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

std::string cut_quoted(std::string_view raw) {
  std::string body = text::replace_all(std::string(raw), "\r\n", "\n");
  std::vector<std::string> kept;
  for (const auto& line : split_lines(body)) {
    std::string t = text::trim(line);
    if (t.starts_with(">")) continue;
    std::string low = text::to_lower(t);
    if ((low.starts_with("on ") && low.ends_with("wrote:")) ||
        (low.size() >= 26 && low.starts_with("-----original message-----")) ||
        (low.size() >= 32 && low.substr(0, 32) == std::string(32, '_')) ||
        (low.starts_with("from:") && kept.size() >= 3))
      break;
    kept.push_back(line);
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  return text::first_chars(text::trim(joined), 6000);
}

}  // namespace

std::string gmail_root() { return endpoints::get().google_gmail_api + "/gmail/v1/users/me"; }

std::string content_hash(std::string_view text) { return capture::content_hash(text); }

std::optional<std::string> find_part(const nlohmann::json& part, std::string_view mime) {
  if (!part.is_object()) return std::nullopt;
  auto mt = part.find("mimeType");
  const auto ptr = nlohmann::json::json_pointer("/body/data");
  if (mt != part.end() && mt->is_string() && *mt == mime && part.contains(ptr) && part[ptr].is_string()) {
    auto bytes = google_auth::b64url_decode(part[ptr].get<std::string>());
    if (!bytes) return std::nullopt;
    return text::sanitize_utf8(*bytes);
  }
  auto parts = part.find("parts");
  if (parts == part.end() || !parts->is_array()) return std::nullopt;
  for (const auto& child : *parts)
    if (auto found = find_part(child, mime)) return found;
  return std::nullopt;
}

std::string html_to_text(std::string_view html) {
  if (html.find('<') == std::string_view::npos && html.find('&') == std::string_view::npos) return std::string(html);
  std::string out;
  std::string tag;
  bool in_tag = false, skipping = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
      tag.clear();
    } else if (c == '>' && in_tag) {
      std::string_view name = tag;
      const bool closing = !tag.empty() && tag[0] == '/';
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      auto words = text::split_white(name);
      std::string n = words.empty() ? std::string() : text::to_lower(words[0]);
      if (n == "head" || n == "script" || n == "style") skipping = !closing;
      for (const char* b : {"p", "br", "tr", "li", "h1", "h2", "h3", "div", "table"})
        if (n == b) out += '\n';
      in_tag = false;
    } else if (in_tag) {
      tag += c;
    } else if (!skipping) {
      out += c;
    }
  }
  for (auto [from, to] : {std::pair{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                          {"&#39;", "'"}, {"&#x27;", "'"}})
    out = text::replace_all(out, from, to);
  std::vector<std::string> kept;
  for (const auto& line : split_lines(out)) {
    std::string t = text::trim(line);
    if (t.empty() && !kept.empty() && kept.back().empty()) continue;
    kept.push_back(std::move(t));
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  return text::trim(joined);
}

std::string header_value(const nlohmann::json& message, std::string_view name) {
  const auto ptr = nlohmann::json::json_pointer("/payload/headers");
  if (!message.is_object() || !message.contains(ptr) || !message[ptr].is_array()) return "";
  for (const auto& h : message[ptr]) {
    if (!h.is_object() || !h.contains("name") || !h["name"].is_string()) continue;
    if (!text::ascii_iequal(h["name"].get<std::string>(), name)) continue;
    return h.contains("value") && h["value"].is_string() ? h["value"].get<std::string>() : "";
  }
  return "";
}

std::pair<std::string, std::string> parse_address(std::string_view value) {
  std::string v = text::trim(value);
  size_t lt = v.rfind('<'), gt = v.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && lt < gt) {
    std::string name = text::trim(strip_quotes(text::trim(v.substr(0, lt))));
    std::string addr = text::to_lower(text::trim(v.substr(lt + 1, gt - lt - 1)));
    return {name, addr};
  }
  return {"", text::to_lower(strip_quotes(v))};
}

std::optional<Mail> parse_mail(const nlohmann::json& m, std::string_view account) {
  if (!m.is_object()) return std::nullopt;
  Mail mail;
  if (auto l = m.find("labelIds"); l != m.end() && l->is_array())
    for (const auto& x : *l)
      if (x.is_string()) mail.labels.push_back(x.get<std::string>());
  std::tie(mail.sender_name, mail.sender_address) = parse_address(header_value(m, "From"));
  mail.from_me = std::find(mail.labels.begin(), mail.labels.end(), "SENT") != mail.labels.end() ||
                 (!account.empty() && text::ascii_iequal(account, mail.sender_address));
  auto payload = m.find("payload");
  if (payload == m.end()) return std::nullopt;
  std::string raw;
  if (auto plain = find_part(*payload, "text/plain"); plain && !text::trim(*plain).empty()) {
    raw = *plain;
  } else if (auto html = find_part(*payload, "text/html")) {
    raw = html_to_text(*html);
  } else if (auto s = m.find("snippet"); s != m.end() && s->is_string()) {
    raw = s->get<std::string>();
  }
  mail.body = cut_quoted(raw);
  auto id = m.find("id");
  if (id == m.end() || !id->is_string()) return std::nullopt;
  mail.id = id->get<std::string>();
  if (auto t = m.find("threadId"); t != m.end() && t->is_string()) mail.thread_id = t->get<std::string>();
  mail.subject = text::trim(header_value(m, "Subject"));
  if (mail.subject.empty()) mail.subject = "(no subject)";
  mail.to = header_value(m, "To");
  std::optional<int64_t> when;
  if (auto d = m.find("internalDate"); d != m.end() && d->is_string()) when = storage::parse_setting_int(d->get<std::string>());
  mail.time = when.value_or(vclock::get().now_ms());
  return mail;
}

}  // namespace google_sync
