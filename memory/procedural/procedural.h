#pragma once
// The playbook's services: standing order, the learning material and the
// checks on the model's operations, embeddings, ranking, the prompt blocks
// and the user's own edits.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/drafts/drafts.h"
#include "storage/procedures/procedures.h"

namespace shell {
class App;
}

namespace procedural {

template <class Item>
std::vector<const Item*> items_with_status(const std::vector<Item>& items, std::string_view status) {
  std::vector<const Item*> out;
  for (const auto& i : items)
    if (i.status == status) out.push_back(&i);
  return out;
}
template <class Item>
std::vector<const Item*> active_items(const std::vector<Item>& items) {
  return items_with_status(items, "active");
}
template <class Item>
std::vector<const Item*> rejected_items(const std::vector<Item>& items) {
  return items_with_status(items, "rejected");
}

// Keeps the records whose time (epoch ms) is at or before the cut-off.
template <class Record, class TimeOf>
void at_or_before(std::vector<Record>& records, int64_t cutoff, TimeOf time_of) {
  std::erase_if(records, [&](const Record& r) { return !(time_of(r) <= cutoff); });
}

// The text embedded for one playbook item: "kind scope: title", then the
// body, the steps and the trigger when present.
std::string embedding_text(std::string_view kind, std::string_view scope, std::string_view title,
                           std::string_view body, const std::vector<std::string>& steps, std::string_view trigger);
template <class Item>
std::vector<std::string> embedding_texts(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(embedding_text(i.kind, i.scope, i.title, i.body, i.steps, i.trigger));
  return out;
}

struct EditedDraft {
  std::string id;
  std::string drafted;
  std::string final_text;
  int64_t posted_at = 0;
  std::string platform_label;  // "LinkedIn" or "X"
  bool operator==(const EditedDraft&) const = default;
};
// The drafts the user changed (beyond case, punctuation and spacing).
std::vector<EditedDraft> edited_drafts(const std::vector<PostedDraft>& drafts);

// Person id -> display name; ids without a name are left out.
std::map<std::string, std::string> display_names_for(const storage::Storage& store, const std::set<std::string>& ids);

// Lower-cased words and numbers joined by single blanks.
std::string normalise(std::string_view text);
// Only the ASCII letters (upper-cased) and digits: "[p2]" -> "P2".
std::string token_key(std::string_view text);
// "%a %-d %b" in local time; empty when the time cannot be converted.
std::string day_label(int64_t ms);

double standing_score(const Procedure& p, int64_t now);
// Distinct local dates of the sources' times.
size_t distinct_days(const std::vector<Source>& sources);

// The learning material: the tokened text and what each token stands for.
struct Material {
  std::string text;
  std::map<std::string, Source> sources;     // I, Q, T, E, M, D, V tokens
  std::map<std::string, std::string> playbook;  // P token -> procedure id
};
Material material_with(const storage::Storage& store, int64_t now, const std::vector<Procedure>& procedures);

struct Op {
  std::string op, id, kind, scope, person, title, body, trigger, reason;
  std::vector<std::string> steps, evidence;
};
// The operations of a reply (from its first "{" to its last "}"), at most
// 12, each field bounded; none when the reply cannot be read.
std::vector<Op> read_ops(std::string_view reply);
// (position, text) of each add or revise with a title.
std::vector<std::pair<size_t, std::string>> op_texts(const std::vector<Op>& ops);

struct Pass {
  int64_t added = 0, reinforced = 0, revised = 0, contradicted = 0, retired = 0;
  std::vector<std::string> dropped;
};
using EmbedFn = std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>&)>;
Pass apply_operations(const storage::Storage& store, const Material& material, std::string_view reply, int64_t now,
                      const EmbedFn& embed);

// Embeds up to `limit` items without a vector; how many got one.
size_t embed_pending(const storage::Storage& store, const EmbedFn& embed, size_t limit);
// The same on a thread of its own, with the gateway's batch embedding.
void embed_soon(shell::App& app);
// Waits until every thread embed_soon started has ended (for a test that
// must not end its process under one).
void wait_for_embedding();

void queue_learning(const storage::Storage& store);
void learn_if_due(shell::App& app);
// The due test: a stamp that is missing, unreadable or 12 hours old.
bool learning_due(std::optional<std::string_view> stamp, int64_t now);

struct RankFilter {
  std::optional<std::string> app, person_id;
  std::optional<std::vector<std::string>> kinds;
};
std::vector<Procedure> standing(const storage::Storage& store, int64_t now);
std::vector<Procedure> rank(const storage::Storage& store, std::string_view query,
                            const std::optional<std::vector<float>>& vector, const RankFilter& filter, size_t limit,
                            int64_t now);

std::string line_for(const storage::Storage& store, const Procedure& p, bool with_evidence);
std::string block_text(const storage::Storage& store, const std::vector<Procedure>& list);
void note_uses(const storage::Storage& store, const std::vector<std::string>& ids, std::string_view surface);

std::string standing_block(const storage::Storage& store, std::string_view surface);
std::string block_for_query(const storage::Storage& store, std::string_view query,
                            const std::optional<std::vector<float>>& vector, const RankFilter& filter, size_t n,
                            std::string_view surface);
// The ask pipeline's block (surface "ask").
std::string block_for_ask(const storage::Storage& store, std::string_view question,
                          const std::optional<std::vector<float>>& query_vector, size_t limit);
std::string block_for_task_help(const storage::Storage& store, std::string_view question, size_t limit,
                                std::string_view surface);
// The same, ranked only among the procedures of the filter's app, person
// and kinds.
std::string block_for_task_help(const storage::Storage& store, std::string_view question, const RankFilter& filter,
                                size_t limit, std::string_view surface);
std::vector<std::string> block_for_review(const storage::Storage& store, std::string_view text,
                                          const std::optional<std::string>& person_id, size_t limit,
                                          std::string_view surface);
std::string block_for_dictation(const storage::Storage& store);
std::string block_for_drafts(const storage::Storage& store, std::string_view platform);
// The preference and style procedures whose scope names the platform, and
// the styles with no scope, in order, at most `limit`.
std::vector<Procedure> platform_procedures(const std::vector<Procedure>& procedures, bool is_linkedin, size_t limit);

// The how-they-work tool: ranked with the person, as lines with evidence.
struct Ranked {
  std::string id;
  std::string line;
};
Result<std::vector<Ranked>> rank(const storage::Storage& store, std::string_view query,
                                 const std::optional<std::vector<float>>& query_vector,
                                 const std::optional<std::string>& person_id, int64_t now, size_t limit);
void record_uses(const storage::Storage& store, const std::vector<std::string>& ids, std::string_view surface);

// The user's own edits to the playbook.
Result<std::string> teach(const storage::Storage& store, std::string_view kind, std::string_view scope,
                          std::string_view title, std::string_view body, const std::vector<std::string>& steps);
Result<void> edit(const storage::Storage& store, std::string_view id, std::string_view title, std::string_view body,
                  const std::vector<std::string>& steps);
Result<void> confirm(const storage::Storage& store, std::string_view id);
Result<void> reject(const storage::Storage& store, std::string_view id);

}  // namespace procedural
