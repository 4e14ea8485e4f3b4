// Applying the model's operations to the playbook, each checked against
// the evidence it cites; embedding upkeep; when learning is due; the
// user's own edits.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/procedural/procedural.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace procedural {
namespace {

// Embedding threads still running, for wait_for_embedding.
std::mutex embedding_mutex;
std::condition_variable embedding_done;
size_t embedding_threads = 0;


constexpr size_t kMaxOps = 12;
// Bounds on what is read of one operation, well above the item's limits.
constexpr size_t kMemberChars = 4000;
constexpr size_t kMemberItems = 200;
constexpr int64_t kDueMs = 43'200'000;

std::string quote(std::string_view t) { return fmt::format("\"{}\"", t); }

// A string member cut to `n` characters (never inside one); empty when
// missing or of another type.
std::string field(const nlohmann::json& o, const char* key, size_t n) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return "";
  return text::first_chars(it->get<std::string>(), n);
}

std::vector<std::string> list_field(const nlohmann::json& o, const char* key, size_t count, size_t n) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (out.size() >= count) break;
    if (v.is_string()) out.push_back(text::first_chars(v.get<std::string>(), n));
  }
  return out;
}

std::optional<float> cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  float dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0 || nb == 0) return std::nullopt;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::optional<std::string> bar_failure(std::string_view kind, const std::vector<Source>& sources) {
  auto has = [&](std::initializer_list<std::string_view> kinds) {
    return std::any_of(sources.begin(), sources.end(), [&](const Source& s) {
      return std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end();
    });
  };
  if (kind == "style") {
    std::set<std::string> texts;
    for (const auto& s : sources)
      if (s.kind == "message") texts.insert(normalise(s.excerpt));
    if (texts.size() >= 3 || has({"draft"})) return std::nullopt;
    return "style needs at least three different messages they sent, or a draft they edited";
  }
  if (kind == "lesson") {
    if (has({"task", "turn"})) return std::nullopt;
    return "lesson needs a dismissed task or a correction";
  }
  if (kind == "routine" || kind == "workflow") {
    std::vector<Source> episodes;
    for (const auto& s : sources)
      if (s.kind == "episode") episodes.push_back(s);
    if (distinct_days(episodes) >= 2) return std::nullopt;
    return fmt::format("{} needs episodes on two different days", kind);
  }
  if (kind == "preference") {
    if (has({"instruction", "turn", "draft"}) || (sources.size() >= 3 && distinct_days(sources) >= 2))
      return std::nullopt;
    return "preference needs them saying it, or three choices on two days";
  }
  return fmt::format("unknown kind {}", kind);
}

std::vector<std::string> clipped_steps(const std::vector<std::string>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) {
    if (out.size() >= 12) break;
    if (auto c = clip(s, 160); !c.empty()) out.push_back(std::move(c));
  }
  return out;
}

const Procedure* find_live(const std::vector<Procedure>& live, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& p : live)
    if (p.id == *id) return &p;
  return nullptr;
}

}  // namespace

std::vector<Op> read_ops(std::string_view reply) {
  const size_t open = reply.find('{');
  const size_t close = reply.rfind('}');
  const size_t start = open == std::string_view::npos ? 0 : open;
  const size_t end = close == std::string_view::npos || close < start ? reply.size() : close + 1;
  auto parsed = jsonx::parse_strict(reply.substr(start, end - start));
  std::vector<Op> out;
  if (!parsed || !parsed->is_object()) return out;
  auto ops = parsed->find("operations");
  if (ops == parsed->end()) return out;
  if (!ops->is_array()) return out;
  // A member of the wrong type makes the reply unreadable, as a record must
  // be exact; missing members read as empty.
  for (const auto& o : *ops) {
    if (!o.is_object()) return {};
    for (const char* k : {"op", "id", "kind", "scope", "person", "title", "body", "trigger", "reason"})
      if (auto it = o.find(k); it != o.end() && !it->is_string()) return {};
    for (const char* k : {"steps", "evidence"})
      if (auto it = o.find(k); it != o.end()) {
        if (!it->is_array()) return {};
        for (const auto& v : *it)
          if (!v.is_string()) return {};
      }
  }
  for (const auto& o : *ops) {
    if (out.size() >= kMaxOps) break;
    Op op;
    // Kept as the model wrote them, within a ceiling far above every cut:
    // the clipping to the item's limits (with its word boundary and
    // ellipsis) is the applier's, and the embedding text uses the raw
    // members.
    op.op = field(o, "op", kMemberChars);
    op.id = field(o, "id", kMemberChars);
    op.kind = field(o, "kind", kMemberChars);
    op.scope = field(o, "scope", kMemberChars);
    op.person = field(o, "person", kMemberChars);
    op.title = field(o, "title", kMemberChars);
    op.body = field(o, "body", kMemberChars);
    op.trigger = field(o, "trigger", kMemberChars);
    op.reason = field(o, "reason", kMemberChars);
    op.steps = list_field(o, "steps", kMemberItems, kMemberChars);
    op.evidence = list_field(o, "evidence", kMemberItems, kMemberChars);
    out.push_back(std::move(op));
  }
  return out;
}

std::vector<std::pair<size_t, std::string>> op_texts(const std::vector<Op>& ops) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& o = ops[i];
    if ((o.op != "add" && o.op != "revise") || text::trim(o.title).empty()) continue;
    std::string steps;
    for (const auto& s : o.steps) steps += (steps.empty() ? "" : "; ") + s;
    out.emplace_back(i, fmt::format("{} {}: {}. {} {}", o.kind, o.scope, o.title, o.body, steps));
  }
  return out;
}

Pass apply_operations(const storage::Storage& store, const Material& material, std::string_view reply, int64_t now,
                      const EmbedFn& embed) {
  Pass pass;
  const std::vector<Op> ops = read_ops(reply);
  std::map<size_t, std::vector<float>> vectors;
  if (auto texts = op_texts(ops); !texts.empty() && embed) {
    std::vector<std::string> only;
    for (const auto& t : texts) only.push_back(t.second);
    if (auto got = embed(only); got && got->size() == texts.size())
      for (size_t i = 0; i < texts.size(); ++i) vectors[texts[i].first] = (*got)[i];
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    std::vector<Source> sources;
    std::set<std::string> taken;
    for (const auto& e : op.evidence) {
      const std::string key = token_key(e);
      if (!taken.insert(key).second) continue;
      if (auto it = material.sources.find(key); it != material.sources.end()) sources.push_back(it->second);
    }
    std::optional<std::string> item;
    if (auto it = material.playbook.find(token_key(op.id)); it != material.playbook.end()) item = it->second;
    const std::vector<Procedure> live = storage::live_procedures(store);
    const std::optional<std::vector<float>> vector =
        vectors.contains(i) ? std::optional(vectors.at(i)) : std::nullopt;

    if (op.op == "add") {
      const std::string kind = text::trim(op.kind), title = clip(text::trim(op.title), 140);
      if (title.empty()) {
        pass.dropped.push_back("add without a title");
        continue;
      }
      if (auto why = bar_failure(kind, sources)) {
        pass.dropped.push_back(quote(title) + ": " + *why);
        continue;
      }
      const Procedure* dup = nullptr;
      const std::string key = normalise(title);
      for (const auto& p : live)
        if (p.kind == kind && p.status != "retired" && normalise(p.title) == key) {
          dup = &p;
          break;
        }
      if (!dup && vector) {
        float best = 0.86f;
        for (const auto& p : live) {
          if (p.kind != kind || p.status == "retired" || !p.embedding) continue;
          if (auto c = cosine(*vector, *p.embedding); c && *c >= best && (!dup || *c > best)) {
            dup = &p;
            best = *c;
          }
        }
      }
      if (dup) {
        if (dup->status == "rejected") {
          pass.dropped.push_back(quote(title) + ": they rejected this before");
        } else {
          storage::support_procedure(store, sources, dup->id, dup->kind, now);
          ++pass.reinforced;
        }
        continue;
      }
      NewProcedure row;
      row.kind = kind;
      row.title = title;
      row.body = op.body;
      row.trigger = op.trigger;
      row.scope = kind == "lesson" ? "nimbo" : clip(text::trim(op.scope), 60);
      row.steps = clipped_steps(op.steps);
      if (const std::string person = text::trim(op.person); !person.empty()) {
        row.person_id = storage::find_person_by_name(store, person);
        if (!row.person_id && !sources.empty() &&
            std::all_of(sources.begin(), sources.end(),
                        [&](const Source& s) { return s.person_id && s.person_id == sources[0].person_id; }))
          row.person_id = sources[0].person_id;
      }
      auto id = storage::add_learned_procedure(store, row, now, sources, vector);
      if (!id) {
        pass.dropped.push_back(quote(title) + ": could not be saved");
        continue;
      }
      ++pass.added;
      vlog::info("procedures", "learned {} {}: {}", kind, *id, vlog::content(title));
    } else if (op.op == "reinforce" || op.op == "revise" || op.op == "contradict") {
      if (!item) {
        pass.dropped.push_back(fmt::format("{} of an unknown item {}", op.op, op.id));
        continue;
      }
      if (sources.empty()) {
        pass.dropped.push_back(fmt::format("{} of {} without evidence it was shown", op.op, op.id));
        continue;
      }
      const std::string stance = op.op == "contradict" ? "against" : "for";
      const Procedure* found = find_live(live, item);
      const std::optional<Procedure> before = found ? std::optional(*found) : std::nullopt;
      bool revised = false;
      if (op.op == "revise" && before && before->status == "rejected") {
        // The user rejected it since the material was built: never bring
        // the rejected wording back by rewriting it.
        pass.dropped.push_back(fmt::format("revise of {}: they rejected it", op.id));
      } else if (op.op == "revise" && before && !is_theirs(*before)) {
        const std::string title = clip(text::trim(op.title), 140), body = clip(text::trim(op.body), 600);
        if (title.empty() || text::char_count(before->title) + text::char_count(before->body) >
                                 2 * (text::char_count(title) + text::char_count(body))) {
          pass.dropped.push_back("revision of \"" + before->title + "\" would lose most of it");
        } else {
          auto steps = clipped_steps(op.steps);
          if (steps.empty()) steps = before->steps;
          std::string trigger = before->kind == "routine" ? before->trigger : text::trim(op.trigger);
          if (trigger.empty()) trigger = before->trigger;
          storage::revise_procedure(store, before->id, title, body, steps, trigger, vector, now);
          revised = true;
        }
      }
      storage::contradict_procedure(store, sources, *item, stance, now, before);
      if (op.op == "contradict") ++pass.contradicted;
      else if (revised) ++pass.revised;
      else if (!(op.op == "revise" && before && before->status == "rejected")) ++pass.reinforced;
    } else if (op.op == "retire") {
      if (!item) {
        pass.dropped.push_back(fmt::format("retire of an unknown item {}", op.id));
        continue;
      }
      if (const Procedure* p = find_live(live, item); p && is_theirs(*p)) {
        pass.dropped.push_back(fmt::format("retire of {}: it is theirs", op.id));
        continue;
      }
      std::string reason = text::trim(op.reason);
      storage::retire_procedure(store, *item, clip(reason.empty() ? "no longer true" : reason, 200), now);
      ++pass.retired;
    } else {
      pass.dropped.push_back(fmt::format("unknown operation {}", op.op));
    }
  }
  return pass;
}

size_t embed_pending(const storage::Storage& store, const EmbedFn& embed, size_t limit) {
  auto items = storage::procedures_needing_embedding(store, static_cast<int64_t>(limit));
  if (items.empty()) return 0;
  auto got = embed(embedding_texts(items));
  if (!got) {
    vlog::info("procedures", "embedding failed, will retry: {}", got.error());
    return 0;
  }
  if (got->size() != items.size()) return 0;
  storage::set_procedure_embedding(store, items, *got);
  return items.size();
}

namespace {
Result<std::vector<std::vector<float>>> gateway_embed(const std::vector<std::string>& texts) {
  return openai::embed_batch(texts);
}
}  // namespace

void embed_soon(shell::App& app) {
  auto store = app.state<storage::Storage>();
  if (!store) return;
  {
    std::lock_guard lock(embedding_mutex);
    ++embedding_threads;
  }
  // The thread holds its own reference to the store, so it outlives nobody.
  try {
    std::thread([s = *store] {
      try {
        embed_pending(*s, gateway_embed, 8);
      } catch (const std::exception& e) {
        vlog::info("procedures", "embedding stopped: {}", e.what());
      }
      std::lock_guard lock(embedding_mutex);
      --embedding_threads;
      embedding_done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    vlog::info("procedures", "embedding not started: {}", e.what());
    std::lock_guard lock(embedding_mutex);
    --embedding_threads;
    embedding_done.notify_all();
  }
}

void wait_for_embedding() {
  std::unique_lock lock(embedding_mutex);
  embedding_done.wait(lock, [] { return embedding_threads == 0; });
}

void queue_learning(const storage::Storage& store) {
  const nlohmann::json empty = nlohmann::json::object();
  if (!storage::has_queued_job(store, "learn_procedures", storage::job_payload_text(empty)))
    storage::enqueue_job(store, "learn_procedures", empty);
}

bool learning_due(std::optional<std::string_view> stamp, int64_t now) {
  int64_t last = 0;
  const std::string text = std::string(stamp.value_or("0"));
  try {
    size_t used = 0;
    last = std::stoll(text, &used);
    if (used != text.size()) return true;
  } catch (const std::exception&) {
    return true;
  }
  int64_t diff;
  if (__builtin_sub_overflow(now, last, &diff)) return true;
  return diff >= kDueMs;
}

void learn_if_due(shell::App& app) {
  auto store = app.state<storage::Storage>();
  if (!store) return;
  auto stamp = (*store)->get_string_setting("procedures_learned_at");
  if (learning_due(stamp ? std::optional<std::string_view>(*stamp) : std::nullopt, vclock::get().now_ms()))
    queue_learning(**store);
}

Result<std::string> teach(const storage::Storage& store, std::string_view kind, std::string_view scope,
                          std::string_view title, std::string_view body, const std::vector<std::string>& steps) {
  static constexpr std::string_view kKinds[] = {"style", "lesson", "preference", "workflow", "routine"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
    return fail("{} is not a kind of procedure", kind);
  if (text::trim(title).empty()) return fail("A procedure needs a line saying what it is.");
  auto id = storage::add_taught_procedure(store, kind, scope, title, body, steps, vclock::get().now_ms());
  if (!id) return fail("Nimbo could not save that procedure.");
  return *id;
}

Result<void> edit(const storage::Storage& store, std::string_view id, std::string_view title, std::string_view body,
                  const std::vector<std::string>& steps) {
  const std::string t = text::trim(title);
  if (t.empty()) return fail("A procedure needs a line saying what it is.");
  std::vector<std::string> kept;
  for (const auto& s : steps)
    if (auto trimmed = text::trim(s); !trimmed.empty()) kept.push_back(std::move(trimmed));
  if (storage::edit_procedure(store, id, t, body, kept, vclock::get().now_ms()) == 0)
    return fail("Nimbo does not have that one.");
  return {};
}

Result<void> confirm(const storage::Storage& store, std::string_view id) {
  if (storage::confirm_procedure(store, id, vclock::get().now_ms()) == 0) return fail("Nimbo does not have that one.");
  return {};
}

Result<void> reject(const storage::Storage& store, std::string_view id) {
  if (storage::reject_procedure(store, id, vclock::get().now_ms()) == 0) return fail("Nimbo does not have that one.");
  return {};
}

}  // namespace procedural
