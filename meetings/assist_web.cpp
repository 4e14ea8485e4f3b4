// Web results for answers: the back end's page search answered by a chat
// model, else the model interface's Responses call with its web search
// tool; and the cached page text the assistant's web search tool reads.
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/egress.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "models/usage.h"
#include "platform/http.h"

namespace meeting_assist {
namespace {

// The name the performance log gives the back end's page search.
constexpr std::string_view kPageService = "page search";
constexpr std::string_view kPagesHeading = "What the pages say (cite the page a fact comes from):\n\n";
constexpr std::string_view kSearchWebSystem =
    "Search the public web for what is asked and report what the pages say, in short lines, each with the page it "
    "came from. Prefer the company's own site and docs, then recent independent sources. Include specifics (what it "
    "does, how, limits, prices) when the pages give them. Say plainly when nothing matches; never guess.";

struct CacheEntry {
  int64_t at_ms = 0;
  std::string pages;
};
struct WebCache {
  std::mutex mutex;
  std::map<std::string, CacheEntry> entries;
};
WebCache& web_cache() {
  static WebCache cache;
  return cache;
}

int64_t mono_ms() { return vclock::get().mono_ns() / 1'000'000; }

std::optional<std::string> string_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int64_t count_field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  return std::max<int64_t>(0, it->get<int64_t>());
}

std::string cache_key(std::string_view question) {
  return text::to_lower(fmt::format("{}", fmt::join(text::split_white(question), " ")));
}

}  // namespace

std::string clean_url(std::string_view url) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::vector<std::string_view> kept;
  std::string_view params = url.substr(q + 1);
  size_t start = 0;
  while (true) {
    const size_t amp = params.find('&', start);
    std::string_view p = params.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::string_view name = p.substr(0, p.find('='));
    const bool tracking = name.starts_with("utm_") || name == "gspk" || name == "gsxid" || name == "gclid" ||
                          name == "ps_xid" || name == "fbclid" || name == "ps_partner_key";
    if (!tracking) kept.push_back(p);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (kept.empty()) return std::string(url.substr(0, q));
  return fmt::format("{}?{}", url.substr(0, q), fmt::join(kept, "&"));
}

std::optional<WebResult> parse_web_result(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto title = string_field(value, "title");
  auto url = string_field(value, "url");
  auto body = string_field(value, "text");
  if (!title || !url || !body) return std::nullopt;
  return WebResult{std::move(*title), clean_url(*url), std::move(*body)};
}

WebAnswer parse_responses_output(const json& reply) {
  WebAnswer out;
  auto output = reply.find("output");
  if (output == reply.end() || !output->is_array()) return out;
  for (const auto& item : *output) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      if (auto t = string_field(part, "text")) out.text += *t;
      auto notes = part.find("annotations");
      if (notes == part.end() || !notes->is_array()) continue;
      for (const auto& a : *notes) {
        if (!a.is_object() || string_field(a, "type") != std::optional<std::string>("url_citation")) continue;
        const std::string url = clean_url(string_field(a, "url").value_or(""));
        if (url.empty()) continue;
        if (std::any_of(out.sources.begin(), out.sources.end(), [&](const WebSource& s) { return s.url == url; }))
          continue;
        out.sources.push_back({string_field(a, "title").value_or(url), url});
      }
    }
  }
  return out;
}

Result<std::vector<WebResult>> search_backend(std::string_view purpose, std::string_view query) {
  if (backend::own_openai_active()) return fail("own keys");
  auto token = backend::session_token();
  if (!token) return fail("not signed in");
  http::Request req;
  req.method = "POST";
  req.url = backend::base_url() + "/v1/web/search";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", fmt::format("Bearer {}", *token)}};
  req.body = jsonx::dump(json{{"query", scrub::scrub_outgoing(query)}, {"purpose", purpose}});
  req.egress = backend::shown(purpose, req.body);
  req.timeout = std::chrono::seconds(8);
  auto sent = http::send(std::move(req));
  if (!sent) return fail("relay: {}", openai::error_text(sent.error()));
  json reply;
  try {
    reply = json::parse(sent->body);
  } catch (const json::exception& e) {
    return fail("{}", e.what());
  }
  const bool fallback = reply.is_object() && reply.contains("fallback") && reply["fallback"] == true;
  if (sent->status >= 200 && sent->status <= 299 && !fallback) {
    std::vector<WebResult> results;
    if (reply.is_object())
      if (auto r = reply.find("results"); r != reply.end() && r->is_array())
        for (const auto& item : *r)
          if (auto w = parse_web_result(item)) results.push_back(std::move(*w));
    if (results.empty()) return fail("no results");
    return results;
  }
  if (reply.is_object()) {
    if (auto why = string_field(reply, "why")) return fail("{}", *why);
    if (auto error = string_field(reply, "error")) return fail("{}", *error);
  }
  return fail("refused");
}

Result<WebAnswer> post_responses(std::string_view url, std::string_view authorization, std::string_view purpose,
                                 const json& body, std::optional<http::Egress> shown) {
  http::Request req;
  req.egress = std::move(shown);
  req.method = "POST";
  req.url = std::string(url);
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", std::string(authorization)},
                 {"x-nimbo-purpose", openai::purpose_header(purpose)}};
  req.body = jsonx::dump(body);
  req.timeout = std::chrono::seconds(45);
  auto sent = http::send(std::move(req));
  if (!sent) return fail("{}", openai::error_text(sent.error()));
  json reply;
  try {
    reply = json::parse(sent->body);
  } catch (const json::exception& e) {
    if (sent->status >= 200 && sent->status <= 299) return fail("{}", e.what());
  }
  if (sent->status < 200 || sent->status > 299) {
    std::string message;
    if (reply.is_object())
      if (auto e = reply.find("error"); e != reply.end() && e->is_object())
        message = string_field(*e, "message").value_or("");
    return fail("HTTP {}: {}", http::status_text(sent->status), message);
  }
  if (reply.is_object())
    if (auto u = reply.find("usage"); u != reply.end() && u->is_object()) {
      int64_t cached = 0;
      if (auto d = u->find("input_tokens_details"); d != u->end() && d->is_object()) cached = count_field(*d, "cached_tokens");
      usage::record_tokens("cloud", purpose, count_field(*u, "input_tokens"), cached, count_field(*u, "output_tokens"));
    }
  return parse_responses_output(reply);
}

std::optional<std::string> web_query(std::string_view user) {
  for (const auto& raw : split_lines(user)) {
    const std::string line = text::trim(raw);
    if (!line.starts_with("Search:")) continue;
    std::string rest = text::trim(std::string_view(line).substr(7));
    if (rest.empty()) return std::nullopt;
    return text::first_chars(rest, 300);
  }
  const std::string whole = text::trim(user);
  if (whole.size() <= 300 && whole.find('\n') == std::string::npos) return whole;
  return std::nullopt;
}

Result<WebAnswer> web_answer(std::string_view purpose, std::string_view size, std::string_view system,
                             std::string_view user) {
  return web_results(purpose, size, system, user, web_query(user));
}

Result<WebAnswer> web_results(std::string_view purpose, std::string_view size, std::string_view system,
                              std::string_view user, std::optional<std::string> query) {
  const std::string q = query ? text::trim(*query) : std::string();
  if (!q.empty()) {
    const int64_t t0 = mono_ms();
    auto results = search_backend(purpose, q);
    if (!results) {
      db_lock::note(fmt::format("[web] OpenAI search ({}) ({})", results.error(), purpose));
    } else {
      const int64_t search_ms = mono_ms() - t0;
      std::vector<std::string> pages;
      for (size_t i = 0; i < results->size(); ++i) {
        const auto& r = (*results)[i];
        pages.push_back(fmt::format("{}. {} ({})\n{}", i + 1, r.title, r.url, text::first_chars(r.text, 1800)));
      }
      const std::string sys = fmt::format(
          "{}\n\nThe web was searched for you: WEB RESULTS below are what the pages say. Use only them for facts "
          "from the web, and say plainly when they do not answer.",
          system);
      const std::string content = scrub::scrub_outgoing(
          fmt::format("{}\n\nWEB RESULTS for \"{}\":\n{}", user, q, fmt::join(pages, "\n\n")));
      const int64_t t1 = mono_ms();
      auto reply = openai::chat_text(sys, content, purpose);
      if (reply) {
        db_lock::note(fmt::format("[web] {} {} ms, answer {} ms, {} page(s) ({})", kPageService, search_ms,
                                  mono_ms() - t1, results->size(), purpose));
        WebAnswer out{std::move(*reply), {}};
        for (size_t i = 0; i < results->size() && i < 5; ++i)
          out.sources.push_back({(*results)[i].title, (*results)[i].url});
        return out;
      }
      db_lock::note(fmt::format("[web] {} answer failed ({}); OpenAI search instead", kPageService,
                                text::first_chars(reply.error(), 80)));
    }
  }
  auto route = TRY(backend::route(backend::RouteKind::Responses, endpoints::get().openai + "/v1/responses",
                                  openai::credential_fallback()));
  const std::string scrubbed = scrub::scrub_outgoing(user);
  http::Egress shown{.purpose = std::string(purpose),
                     .destination = "openai",
                     .via_backend = route.via_proxy,
                     .body = egress::prompt_text(system, scrubbed)};
  json body;
  body["model"] = openai::model_for(purpose);
  body["instructions"] = system;
  body["input"] = scrubbed;
  body["tools"] = json::array({json{{"type", "web_search"}, {"search_context_size", size}}});
  body["reasoning"] = json{{"effort", "low"}};
  return post_responses(route.url, fmt::format("Bearer {}", route.key), purpose, body, std::move(shown));
}

std::optional<std::string> search_web(std::string_view question, int64_t fresh_minutes) {
  const std::string key = cache_key(question);
  const int64_t now = vclock::get().now_ms();
  {
    std::lock_guard lock(web_cache().mutex);
    if (auto it = web_cache().entries.find(key);
        it != web_cache().entries.end() && now - it->second.at_ms <= fresh_minutes * 60'000) {
      db_lock::note(fmt::format("[web] reused a search from {} min ago ({})", (now - it->second.at_ms) / 60'000,
                                "ask_web"));
      return fmt::format("{}{}", kPagesHeading, it->second.pages);
    }
  }
  const int64_t t0 = mono_ms();
  auto results = search_backend("ask_web", question);
  if (results) {
    db_lock::note(fmt::format("[web] {} {} ms, {} page(s), read directly (ask_web)", kPageService, mono_ms() - t0,
                              results->size()));
    std::vector<std::string> pages;
    for (size_t i = 0; i < results->size(); ++i) {
      const auto& r = (*results)[i];
      pages.push_back(fmt::format("{}. {}\n{}\n{}", i + 1, r.title, r.url, text::first_chars(r.text, 1800)));
    }
    std::string text_all = fmt::format("{}", fmt::join(pages, "\n\n"));
    {
      std::lock_guard lock(web_cache().mutex);
      const int64_t stamp = vclock::get().now_ms();
      std::erase_if(web_cache().entries, [&](const auto& e) { return stamp - e.second.at_ms >= 86'400'000; });
      web_cache().entries[key] = CacheEntry{stamp, text_all};
    }
    return fmt::format("{}{}", kPagesHeading, text_all);
  }
  db_lock::note(fmt::format("[web] OpenAI search ({}) (ask_web)", results.error()));
  auto answer = web_answer("ask_web", "low", kSearchWebSystem, question);
  if (!answer) {
    vlog::raw(fmt::format("[ask] web search failed: {}", answer.error()));
    return std::nullopt;
  }
  std::string out = std::move(answer->text);
  if (!answer->sources.empty()) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < answer->sources.size() && i < 6; ++i) titles.push_back(answer->sources[i].title);
    out += fmt::format("\nSources: {}", fmt::join(titles, ", "));
  }
  return out;
}

void clear_web_cache_for_tests() {
  std::lock_guard lock(web_cache().mutex);
  web_cache().entries.clear();
}

}  // namespace meeting_assist
