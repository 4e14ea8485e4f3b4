// Cloud embeddings: batches for indexing, and single queries through a
// ten-minute cache in which concurrent askers share one request.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/json.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/openai.h"
#include "models/openai_internal.h"
#include "models/usage.h"

namespace openai {
namespace {

constexpr int64_t kFreshSeconds = 600;
constexpr size_t kCacheLimit = 256;
constexpr int64_t kWaitSeconds = 30;

std::shared_ptr<http::Client> embedding_client() {
  static std::mutex m;
  static std::shared_ptr<http::Client> client;
  std::lock_guard lock(m);
  if (!client)
    client = std::make_shared<http::Client>(http::ClientOptions{.timeout = std::chrono::seconds(180),
                                                                .pool_idle = std::chrono::seconds(300),
                                                                .tcp_keepalive = std::chrono::seconds(30)});
  return client;
}

struct Slot {
  enum class State { Pending, Ready, Failed };
  std::mutex m;
  std::condition_variable cv;
  State state = State::Pending;
  Vector vector;
  std::string error;
};

struct Entry {
  std::shared_ptr<Slot> slot;
  int64_t created_ns = 0;
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, Entry>& cache() {
  static auto* c = new std::unordered_map<std::string, Entry>();
  return *c;
}

int64_t age_seconds(const Entry& e, int64_t now_ns) { return (now_ns - e.created_ns) / 1'000'000'000; }

Result<Vector> embed_one(const std::string& key) {
  auto vectors = TRY(embed_batch({key}));
  if (vectors.empty()) return fail("no embedding came back");
  return std::move(vectors.front());
}

}  // namespace

Result<std::vector<Vector>> embed_request(const Result<std::string>& fallback, const std::string& body,
                                          const std::vector<std::string>& texts) {
  auto client = embedding_client();
  auto route = TRY(backend::route(backend::RouteKind::Embeddings, detail::provider_url("/v1/embeddings"), fallback));
  std::string logged;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) logged += "\n---\n";
    logged += texts[i];
  }
  http::Request req;
  req.egress = http::Egress{.purpose = "embedding", .destination = "openai", .via_backend = route.via_proxy,
                            .body = std::move(logged)};
  req.method = "POST";
  req.url = route.url;
  req.headers = {{"authorization", "Bearer " + route.key},
                 {"x-nimbo-purpose", "embedding"},
                 {"content-type", "application/json"}};
  req.body = body;
  auto sent = client->send(std::move(req));
  if (!sent) return fail("embedding request failed: {}", error_text(sent.error()));
  if (sent->status == 401) backend::note_unauthorized(route.via_proxy);
  if (sent->status < 200 || sent->status > 299) {
    std::string error = fmt::format("embeddings returned HTTP {}: {}", http::status_text(sent->status),
                                    detail::body_text(sent->body));
    usage::note_reasoning_failure(error);
    return fail(std::move(error));
  }
  json reply;
  try {
    reply = json::parse(sent->body);
  } catch (const json::exception& e) {
    return fail("embeddings returned no JSON: {}", e.what());
  }
  if (reply.is_object()) {
    auto u = reply.find("usage");
    if (u != reply.end() && u->is_object()) {
      auto p = u->find("prompt_tokens");
      if (p != u->end() && p->is_number_integer())
        usage::record_tokens("cloud", "embedding", p->get<int64_t>(), 0, 0);
    }
  }
  auto data = reply.is_object() ? reply.find("data") : reply.end();
  if (!reply.is_object() || data == reply.end() || !data->is_array())
    return fail("embeddings response had no data array");

  std::vector<std::pair<uint64_t, Vector>> pairs;
  for (const auto& item : *data) {
    if (!item.is_object()) continue;
    auto idx = item.find("index");
    auto emb = item.find("embedding");
    if (idx == item.end() || emb == item.end() || !emb->is_array()) continue;
    uint64_t index;
    if (idx->is_number_unsigned())
      index = idx->get<uint64_t>();
    else if (idx->is_number_integer() && idx->get<int64_t>() >= 0)
      index = static_cast<uint64_t>(idx->get<int64_t>());
    else
      continue;
    Vector v;
    v.reserve(emb->size());
    for (const auto& x : *emb)
      if (x.is_number()) v.push_back(x.get<float>());
    pairs.emplace_back(index, std::move(v));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (pairs.size() != texts.size())
    return fail("embeddings returned {} vectors for {} inputs", pairs.size(), texts.size());
  std::vector<Vector> out;
  out.reserve(pairs.size());
  for (auto& p : pairs) out.push_back(std::move(p.second));
  return out;
}

Result<std::vector<Vector>> embed_batch(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<Vector>{};
  Result<std::string> fallback = api_key() ? Result<std::string>(*api_key()) : fail(std::string(kNoKeyReason));
  std::vector<std::string> masked;
  masked.reserve(texts.size());
  for (const auto& t : texts) masked.push_back(scrub::scrub_outgoing(t));
  ordered_json body;
  body["model"] = std::string(kEmbeddingModel);
  body["input"] = masked;
  return embed_request(fallback, jsonx::dump(body), masked);
}

Result<Vector> embed_query(std::string_view text) {
  std::string key = text::trim(text);
  const vclock::Clock& clock = vclock::get();
  std::shared_ptr<Slot> slot;
  std::shared_ptr<Slot> mine;
  {
    std::lock_guard lock(g_cache_mutex);
    auto& map = cache();
    int64_t now = clock.mono_ns();
    auto it = map.find(key);
    if (it != map.end() && age_seconds(it->second, now) < kFreshSeconds) {
      slot = it->second.slot;
    } else {
      if (map.size() >= kCacheLimit) {
        std::erase_if(map, [&](const auto& kv) { return age_seconds(kv.second, now) >= kFreshSeconds; });
        if (map.size() >= kCacheLimit) map.clear();
      }
      mine = std::make_shared<Slot>();
      map[key] = Entry{mine, now};
    }
  }

  if (mine) {
    // This caller sends the request; others wait on its slot.
    auto outcome = embed_one(key);
    if (!outcome) {
      std::lock_guard lock(g_cache_mutex);
      cache().erase(key);
    }
    {
      std::lock_guard slot_lock(mine->m);
      if (outcome) {
        mine->state = Slot::State::Ready;
        mine->vector = *outcome;
      } else {
        mine->state = Slot::State::Failed;
        mine->error = outcome.error();
      }
    }
    mine->cv.notify_all();
    return outcome;
  }

  int64_t deadline = clock.mono_ns() + kWaitSeconds * 1'000'000'000;
  {
    std::unique_lock slot_lock(slot->m);
    while (slot->state == Slot::State::Pending) {
      int64_t left = deadline - clock.mono_ns();
      if (left <= 0) break;
      // Short real waits, so a clock moved by a test is seen too.
      slot->cv.wait_for(slot_lock, std::chrono::nanoseconds(std::min<int64_t>(left, 20'000'000)));
    }
    if (slot->state == Slot::State::Ready) return slot->vector;
    if (slot->state == Slot::State::Failed) return fail(slot->error);
  }
  {
    std::lock_guard lock(g_cache_mutex);
    cache().erase(key);
  }
  return embed_one(key);
}

void prefetch_query(std::string_view text) {
  std::string key = text::trim(text);
  if (key.empty()) return;
  try {
    std::thread([key = std::move(key)] { (void)embed_query(key); }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
}

size_t query_cache_size_for_tests() {
  std::lock_guard lock(g_cache_mutex);
  return cache().size();
}

void reset_query_cache_for_tests() {
  std::lock_guard lock(g_cache_mutex);
  cache().clear();
}

}  // namespace openai
