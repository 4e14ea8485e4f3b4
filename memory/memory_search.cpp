// The fused memory search: events from the hybrid event search, other
// memory through the question index, the period's calendar and episodes,
// the people the question names and the remote memory, merged by weighted
// reciprocal rank.
#include "memory/memory_search.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <unordered_map>

#include <unicode/uchar.h>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "memory/remote_search.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "storage/conversations/conversations.h"
#include "storage/google/google.h"
#include "storage/maintenance.h"
#include "storage/people/people.h"

namespace memory_search {
namespace {

constexpr size_t kQuestionHits = 8;
constexpr size_t kCalendarNotes = 12;
constexpr size_t kPeriodEpisodes = 5;
constexpr int64_t kDigestMessages = 12;
constexpr size_t kDigestChars = 1200;
constexpr auto kRemoteWait = std::chrono::milliseconds(2500);
constexpr double kRankConstant = 60.0;

// Fusion weights by list (events, summaries, people, conversations,
// episodes, notes) and question kind.
constexpr double kWeights[6][3] = {
    {0.6, 1.5, 1.0}, {1.2, 0.6, 1.0}, {1.5, 0.3, 1.0}, {1.0, 1.0, 1.0}, {0.5, 1.0, 0.7}, {1.2, 0.8, 1.0},
};
constexpr std::string_view kListNames[6] = {"events", "summaries", "people", "conversations", "episodes", "notes"};

std::mutex g_event_search_mutex;
EventSearch& event_search_slot() {
  static EventSearch search;
  return search;
}

std::vector<storage::Event> run_event_search(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                             std::string_view query, const EventSearchOptions& options) {
  EventSearch search;
  {
    std::lock_guard lock(g_event_search_mutex);
    search = event_search_slot();
  }
  return search ? search(store, vectors, query, options) : std::vector<storage::Event>{};
}

int64_t ms_between(int64_t from_ns, int64_t to_ns) { return (to_ns - from_ns) / 1'000'000; }

std::optional<int64_t> parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool starts_upper(std::string_view word) {
  size_t i = 0;
  int32_t c = text::decode_next(word, i);
  return c >= 0 && u_isupper(c);
}

// Question-index hits within a distance.
std::vector<vector_store::QuestionHit> within(std::vector<vector_store::QuestionHit> hits, float max_distance) {
  std::erase_if(hits, [&](const auto& h) { return !(h.distance <= max_distance); });
  return hits;
}

bool is_person(const MemoryHit& h, std::string_view id) {
  auto* p = std::get_if<MemoryHit::Person>(&h.value);
  return p && p->id == id;
}

}  // namespace

void set_event_search(EventSearch search) {
  std::lock_guard lock(g_event_search_mutex);
  event_search_slot() = std::move(search);
}

std::string MemoryHit::key() const {
  struct Keyer {
    std::string operator()(const Event& e) const { return "event:" + std::to_string(e.id); }
    std::string operator()(const Summary& s) const { return "summary:" + std::to_string(s.id); }
    std::string operator()(const Person& p) const { return "person:" + p.id; }
    std::string operator()(const Conversation& c) const { return "conv:" + c.id; }
    std::string operator()(const Episode& e) const { return "episode:" + e.id; }
    std::string operator()(const Note& n) const { return n.kind + ":" + n.ref_id; }
  };
  return std::visit(Keyer{}, value);
}

std::vector<MemoryHit> rrf(const std::vector<std::pair<const std::vector<MemoryHit>*, double>>& lists) {
  std::unordered_map<std::string, size_t> seen;
  std::vector<std::pair<const MemoryHit*, double>> order;
  for (const auto& [list, weight] : lists) {
    if (!list) continue;
    for (size_t r = 0; r < list->size(); ++r) {
      const MemoryHit& hit = (*list)[r];
      auto [it, fresh] = seen.try_emplace(hit.key(), order.size());
      if (fresh) order.emplace_back(&hit, 0.0);
      order[it->second].second += weight / (kRankConstant + static_cast<double>(r) + 1.0);
    }
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<MemoryHit> out;
  out.reserve(order.size());
  for (const auto& [hit, score] : order) out.push_back(*hit);
  return out;
}

std::string digest_tail(std::string_view digest) {
  const size_t chars = text::char_count(digest);
  if (chars <= kDigestChars) return std::string(digest);
  // The byte where the last 1200 characters begin.
  size_t cut = 0;
  for (size_t skipped = 0; skipped < chars - kDigestChars; ++skipped) text::decode_next(digest, cut);
  std::string_view head = digest.substr(0, cut);
  std::string tail(digest.substr(cut));
  if (tail.starts_with('(')) return tail;
  // Put the head's first date line back, so the tail's first messages keep
  // a day.
  for (std::string_view rest = head; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('(') && line.ends_with(')')) return std::string(line) + "\n" + tail;
  }
  return tail;
}

namespace {

// The lists fused, in the order of the weights' rows.
struct Lists {
  Lists() = default;
  Lists(const Lists&) = delete;  // the names below are into its own array
  Lists& operator=(const Lists&) = delete;
  std::vector<MemoryHit> all[6];
  std::vector<MemoryHit>& events = all[0];
  std::vector<MemoryHit>& summaries = all[1];
  std::vector<MemoryHit>& people = all[2];
  std::vector<MemoryHit>& conversations = all[3];
  std::vector<MemoryHit>& episodes = all[4];
  std::vector<MemoryHit>& notes = all[5];
};

// The window searched: the caller's, else the question's own.
struct Window {
  std::optional<std::pair<int64_t, int64_t>> period;
  int64_t from = 0;
  int64_t to = 0;  // exclusive
  bool holds(int64_t at) const { return !period || (at >= from && at < to); }
};

// The question within its bounds, without its time words, its own period
// and its kind, into `out`; the window the rest of the search keeps to.
Window read_question(std::string_view question, int64_t now_ms,
                     std::optional<std::pair<int64_t, int64_t>> period_arg, std::optional<QueryKind> kind_arg,
                     FusedSearch& out) {
  // Within the bounds before any work, so no query costs more than a
  // bounded amount.
  auto timed = timeref::window_for_question(bound_query(question).text, now_ms);
  out.query = timed.question;
  if (timed.window) {
    out.period = Period{timed.window->phrase, timed.window->start_ms, timed.window->end_ms};
    vlog::info("retrieval", "period {} -> {} .. {}", timed.window->phrase, storage::day_label(timed.window->start_ms),
               storage::day_label(timed.window->end_ms - 1));
  }
  Window w;
  w.period = period_arg;
  if (!w.period && out.period) w.period = std::pair{out.period->from, out.period->to};
  w.from = w.period ? w.period->first : 0;
  w.to = w.period ? w.period->second : 0;
  out.kind = kind_arg ? *kind_arg : w.period ? QueryKind::Episodic : classify_question(out.query);
  return w;
}

// Near the question in the question index, by kind.
struct NearQuestions {
  std::vector<vector_store::QuestionHit> summaries, people, conversations, notes;
};

// The question index searched on a thread of its own, while the events are:
// both searches only read, and neither needs the other's answer.
std::future<NearQuestions> start_near_questions(const vector_store::VectorStore& vectors,
                                                const std::vector<float>& qv) {
  return std::async(std::launch::async, [&vectors, &qv] {
    // The four lists in one read of the index: searched one after another,
    // each waited for the scan threads behind the events' scan whenever
    // searches came together.
    auto found = vectors.search_questions_each(
        qv, {{"summary"}, {"person"}, {"conv"}, {"note", "card", "meeting", "gcal", "gdoc", "smdoc"}}, kQuestionHits);
    NearQuestions n;
    n.summaries = within(std::move(found[0]), 0.70f);
    n.people = within(std::move(found[1]), 0.70f);
    n.conversations = within(std::move(found[2]), 0.55f);
    n.notes = within(std::move(found[3]), 0.70f);
    return n;
  });
}

// The events, keyword and vector sides fused by the event search, within
// the window, or without it when the window holds none.
std::vector<storage::Event> search_events(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                          const std::string& query, const Window& w,
                                          const std::optional<std::vector<float>>& query_vector, int64_t now_ms) {
  EventSearchOptions options{w.period.has_value(), w.from, w.to, query_vector, now_ms};
  auto events = run_event_search(store, vectors, query, options);
  if (w.period && events.empty()) {
    vlog::info("retrieval", "nothing in that period; searching without it");
    options.within_period = false;
    events = run_event_search(store, vectors, query, options);
  }
  return events;
}

// The question index's hits read from the store as summaries, people,
// conversations and notes.
void read_near_questions(const storage::Storage& store, const NearQuestions& found, const Window& w, Lists& lists) {
  for (const auto& h : found.summaries) {
    auto id = parse_id(h.ref_id);
    if (!id) continue;
    auto row = storage::summary_by_id(store, *id);
    if (!row) continue;
    if (w.period && !(row->started_at < w.to && row->ended_at >= w.from)) continue;
    lists.summaries.push_back(MemoryHit{MemoryHit::Summary{*id, std::move(*row)}});
  }
  for (const auto& h : found.people) {
    auto context = storage::people_context_for(store, h.ref_id);
    if (!context) continue;
    lists.people.push_back(MemoryHit{MemoryHit::Person{h.ref_id, std::move(*context)}});
  }
  std::vector<std::string> conversations_seen;
  for (const auto& h : found.conversations) {
    if (std::find(conversations_seen.begin(), conversations_seen.end(), h.ref_id) != conversations_seen.end())
      continue;
    conversations_seen.push_back(h.ref_id);
    auto digest = storage::conversation_digest_dated(store, h.ref_id, kDigestMessages);
    if (!digest) continue;
    lists.conversations.push_back(
        MemoryHit{MemoryHit::Conversation{h.ref_id, digest->app_name, digest->title, digest_tail(digest->text)}});
  }
  for (const auto& h : found.notes) {
    auto note = storage::note_hit(store, h.kind, h.ref_id);
    if (!note || !w.holds(note->at)) continue;
    lists.notes.push_back(MemoryHit{std::move(*note)});
  }
}

// The period's calendar events not listed yet, as notes.
void add_period_calendar(const storage::Storage& store, const Window& w, std::vector<MemoryHit>& notes) {
  size_t added = 0;
  for (const auto& event : storage::gcal_events_between(store, w.from, w.to)) {
    if (added >= kCalendarNotes) break;
    auto note = storage::note_hit(store, "gcal", event.id);
    if (!note) continue;
    const bool listed = std::any_of(notes.begin(), notes.end(), [&](const MemoryHit& h) {
      auto* n = std::get_if<MemoryHit::Note>(&h.value);
      return n && n->kind == "gcal" && n->ref_id == event.id;
    });
    if (listed) continue;
    notes.push_back(MemoryHit{std::move(*note)});
    ++added;
  }
}

// The people the question names go first, in the order named.
void put_named_people_first(const storage::Storage& store, const std::string& query, std::vector<MemoryHit>& people) {
  size_t named = 0;
  std::vector<std::string> named_ids;
  size_t looked_up = 0;
  for (const auto& word : question_words(query)) {
    if (word.size() < 3 || !starts_upper(word)) continue;
    // Each look-up reads every person; a question names a few.
    if (++looked_up > kQueryTerms) break;
    auto id = storage::find_person_by_name(store, word);
    if (!id || std::find(named_ids.begin(), named_ids.end(), *id) != named_ids.end()) continue;
    auto context = storage::people_context_for(store, *id);
    if (!context) continue;
    std::erase_if(people, [&](const MemoryHit& h) { return is_person(h, *id); });
    people.insert(people.begin() + static_cast<ptrdiff_t>(std::min(named, people.size())),
                  MemoryHit{MemoryHit::Person{*id, std::move(*context)}});
    named_ids.push_back(*id);
    ++named;
  }
}

// The period's episodes that share the most of the question's terms.
void add_period_episodes(const storage::Storage& store, const std::string& query, const Window& w,
                         std::vector<MemoryHit>& episodes) {
  const auto terms = query_terms(query);
  std::vector<std::pair<size_t, storage::Episode>> scored;
  for (auto& e : storage::episodes_between(store, w.from, w.to)) {
    const std::string haystack = text::to_lower(e.title + " " + e.subject.value_or("") + " " + e.summary.value_or(""));
    size_t score = 0;
    for (const auto& t : terms)
      if (haystack.find(t) != std::string::npos) ++score;
    if (score > 0 || terms.empty()) scored.emplace_back(score, std::move(e));
  }
  // The store lists the period newest first: equal scores keep that.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < scored.size() && i < kPeriodEpisodes; ++i)
    episodes.push_back(MemoryHit{std::move(scored[i].second)});
}

// The remote memory's answer, waited for a bounded time, as notes.
void add_remote(oneshot::Receiver<std::vector<storage::NoteHit>>& remote, std::vector<MemoryHit>& notes) {
  const vclock::Clock& clock = vclock::get();
  const int64_t wait_started = clock.mono_ns();
  auto answer = remote.wait_for(kRemoteWait);
  if (answer)
    for (auto& n : *answer) notes.push_back(MemoryHit{std::move(n)});
  vlog::info("retrieval", "Supermemory answered in {} ms", ms_between(wait_started, clock.mono_ns()));
}

// The lists fused with the weights of the question's kind, and the line
// that says what each list gave.
std::vector<MemoryHit> fuse(const Lists& lists, QueryKind kind) {
  const size_t k = static_cast<size_t>(kind);
  std::vector<std::pair<const std::vector<MemoryHit>*, double>> weighted;
  for (size_t i = 0; i < 6; ++i) weighted.emplace_back(&lists.all[i], kWeights[i][k]);
  auto hits = rrf(weighted);
  std::string breakdown;
  for (size_t i = 0; i < 6; ++i)
    breakdown += fmt::format("{}{} {}", i ? ", " : "", kListNames[i], lists.all[i].size());
  vlog::info("retrieval", "{}: {} hit(s) -- {}", kind_name(kind), hits.size(), breakdown);
  return hits;
}

}  // namespace

FusedSearch search(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view question,
                   int64_t now_ms, std::optional<std::pair<int64_t, int64_t>> period_arg,
                   std::optional<QueryKind> kind_arg) {
  const vclock::Clock& clock = vclock::get();
  const int64_t started = clock.mono_ns();
  FusedSearch out;
  const Window w = read_question(question, now_ms, period_arg, kind_arg, out);
  const std::string& query = out.query;

  std::optional<oneshot::Receiver<std::vector<storage::NoteHit>>> remote;
  if (!w.period) remote = supermemory::search_live(query);

  const int64_t embed_started = clock.mono_ns();
  auto embedded = openai::embed_query(query);
  const int64_t embed_ms = ms_between(embed_started, clock.mono_ns());
  if (embedded) out.query_vector = std::move(*embedded);
  else vlog::info("retrieval", "embedding failed, keyword only: {}", embedded.error());

  std::future<NearQuestions> near;
  if (out.query_vector) near = start_near_questions(vectors, *out.query_vector);

  const int64_t events_started = clock.mono_ns();
  auto events = search_events(store, vectors, query, w, out.query_vector, now_ms);
  const int64_t events_ms = ms_between(events_started, clock.mono_ns());

  Lists lists;
  for (auto& e : events) lists.events.push_back(MemoryHit{std::move(e)});

  const char* fusion = std::getenv("NIMBO_MEMORY_FUSION");
  if (fusion && std::string_view(fusion) == "0") {
    if (near.valid()) near.wait();
    out.hits = std::move(lists.events);
    return out;
  }

  if (near.valid()) read_near_questions(store, near.get(), w, lists);
  if (w.period) add_period_calendar(store, w, lists.notes);
  put_named_people_first(store, query, lists.people);
  if (w.period) add_period_episodes(store, query, w, lists.episodes);
  if (remote) add_remote(*remote, lists.notes);

  out.hits = fuse(lists, out.kind);
  const int64_t total_ms = ms_between(started, clock.mono_ns());
  db_lock::note(fmt::format("[search] {} ms: embedding {} ms, events {} ms, other memory {} ms, {} hits", total_ms,
                            embed_ms, events_ms, std::max<int64_t>(total_ms - embed_ms - events_ms, 0),
                            out.hits.size()));
  return out;
}

std::vector<std::string> search_for_context(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                            std::string_view question, int64_t now_ms, size_t limit,
                                            size_t max_chars, bool include_people) {
  if (text::trim(question).empty()) return {};
  struct RemoteOff {
    RemoteOff() { REMOTE_SEARCH_OFF = true; }
    ~RemoteOff() { REMOTE_SEARCH_OFF = false; }
  };
  FusedSearch fused;
  {
    RemoteOff off;
    fused = search(store, vectors, question, now_ms);
  }
  std::vector<std::string> out;
  for (const auto& hit : fused.hits) {
    if (out.size() >= limit) break;
    if (!include_people && std::holds_alternative<MemoryHit::Person>(hit.value)) continue;
    out.push_back(render_hit(hit, max_chars));
  }
  return out;
}

ReadAhead read_ahead(const storage::Storage& store, const vector_store::VectorStore& vectors) {
  ReadAhead out;
  out.store_bytes = storage::read_ahead(store);
  out.index_bytes = vectors.read_ahead();
  return out;
}

void prefetch(std::string_view question, int64_t now_ms) {
  openai::prefetch_query(timeref::window_for_question(question, now_ms).question);
}

}  // namespace memory_search
