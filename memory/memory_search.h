#pragma once
// The fused memory search: one ranked list of remembered things for one
// question (captured events, summaries, people, conversations, episodes and
// notes), merged by weighted reciprocal rank; the words of a question worth
// looking for; and the one-line forms of the hits that prompts quote.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/query_terms.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace memory_search {

// ---- Question shape ----

// Indexes the fusion weight table.
enum class QueryKind { Semantic = 0, Episodic = 1, Balanced = 2 };

// "Semantic", "Episodic" or "Balanced".
std::string_view kind_name(QueryKind kind);

// The words of a question: runs of letters, digits and the apostrophe, as
// typed.
std::vector<std::string> question_words(std::string_view question);

// The shape of a question, read from its opening words and a few verbs.
QueryKind classify_question(std::string_view query);

// ---- Terms and scores ----

// Each value scaled into 0..1 over the list (not-a-number values ignored);
// a list without spread gives 1.0 for positive values and 0.0 otherwise.
std::vector<double> min_max_normalise(const std::vector<double>& values);

// ---- Hits ----

struct MemoryHit {
  using Event = storage::Event;
  struct Summary {
    int64_t id = 0;
    storage::StoredSummary row;
  };
  struct Person {
    std::string id;
    std::string context;
  };
  struct Conversation {
    std::string id;
    std::string app_name;
    std::string title;
    std::string digest;
  };
  using Episode = storage::Episode;
  using Note = storage::NoteHit;

  std::variant<Event, Summary, Person, Conversation, Episode, Note> value;

  // What identifies the thing across lists ("event:12", "summary:3",
  // "person:p1", "conv:c1", "episode:e1", "{kind}:{ref_id}").
  std::string key() const;
};

struct Period {
  std::string label;
  int64_t from = 0;
  int64_t to = 0;  // exclusive
};

struct FusedSearch {
  std::vector<MemoryHit> hits;  // best first, all of them
  std::string query;            // the question without its time words
  std::optional<Period> period;  // the question's own window
  std::optional<std::vector<float>> query_vector;
  QueryKind kind = QueryKind::Balanced;
};

// Weighted reciprocal rank fusion (constant 60): a thing met in several
// lists, or several times in one, collects every share and is listed once,
// as first met; equal scores keep the order of first sight.
std::vector<MemoryHit> rrf(const std::vector<std::pair<const std::vector<MemoryHit>*, double>>& lists);

// The last 1200 characters of a conversation digest, with the first
// "(date)" line of the cut head put back in front when the tail does not
// begin with one.
std::string digest_tail(std::string_view digest);

// ---- The searches ----

// The hybrid search of captured events lives with the command bodies, a
// layer above; start-up hands it in. Unset, the search finds no events.
struct EventSearchOptions {
  bool within_period = false;
  int64_t from = 0;
  int64_t to = 0;  // exclusive
  std::optional<std::vector<float>> query_vector;
  int64_t now_ms = 0;
};
using EventSearch = std::function<std::vector<storage::Event>(
    const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view query,
    const EventSearchOptions& options)>;
void set_event_search(EventSearch search);

// Raised for one context search so that the remote memory is not asked.
inline thread_local bool REMOTE_SEARCH_OFF = false;

// One question, one ranked list. `period` and `kind` override what the
// question says.
FusedSearch search(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view question,
                   int64_t now_ms, std::optional<std::pair<int64_t, int64_t>> period = std::nullopt,
                   std::optional<QueryKind> kind = std::nullopt);

// Ready-made context lines for meeting help and drafts: at most limit
// hits, people only when asked for, the remote memory never asked.
std::vector<std::string> search_for_context(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                            std::string_view question, int64_t now_ms, size_t limit,
                                            size_t max_chars, bool include_people);

// Starts embedding the question's search query now, so the search finds it
// cached.
void prefetch(std::string_view question, int64_t now_ms);

// What a first question reads, read into the system's file cache after a
// start, in the order a question needs it: the store's file (its word
// searches read it a page at a time), then the index's 8-bit copy (read
// in bulk by the scan).
struct ReadAhead {
  uint64_t store_bytes = 0, index_bytes = 0;
};
ReadAhead read_ahead(const storage::Storage& store, const vector_store::VectorStore& vectors);

// ---- Lines for prompts ----

// The text trimmed, line feeds as spaces, cut to limit characters with "…".
std::string snippet(std::string_view text, size_t limit);

// One context line for a hit, each text part cut to limit characters.
std::string render_hit(const MemoryHit& hit, size_t limit);

}  // namespace memory_search
