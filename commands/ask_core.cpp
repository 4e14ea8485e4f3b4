// The ask core behind the quick-ask box, the spoken ask and the memory
// answer of a chat, with the read-only tool gate of early answers.
#include "commands/ask_core.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "commands/ask_prompt.h"
#include "commands/memory_rows.h"
#include "commands/ask_google.h"
#include "commands/ask_memory.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "google/google_sync.h"
#include "google/actions_cards.h"
#include "memory/procedural/procedural.h"
#include "memory/prompt_blocks.h"
#include "models/features.h"
#include "models/openai.h"
#include "models/reasoning_backend.h"
#include "models/usage.h"
#include "storage/sessions/sessions.h"
#include "storage/usage/usage.h"
#include "storage/world/world.h"

namespace commands {

namespace {

thread_local bool t_read_only = false;
thread_local bool t_wanted_to_act = false;
std::atomic<shell::App*> g_app{nullptr};

constexpr std::string_view kLookFirst =
    "\n\nYOU HAVE NOT LOOKED YET. Before answering, call your tools for what the QUESTION is about (mail, "
    "search_memory, lookup_person, contacts). A request to draft, write, make, book or send something is never "
    "answered with the refusal sentence: do it from what you find, or say plainly what you could not find and offer "
    "to write it anyway.";

// The search query without a plan: the last answered exchange of the chat
// gives a follow-up its topic.
std::string fallback_query(const storage::Storage& db, const std::optional<std::string>& chat_id,
                           const std::string& stripped) {
  if (!chat_id) return stripped;
  auto exchanges = storage::recent_session_exchanges(db, *chat_id, 3);
  for (auto it = exchanges.rbegin(); it != exchanges.rend(); ++it) {
    if (text::trim(it->answer).empty()) continue;
    std::string q = it->question == kNimboFirst ? "" : text::trim(it->question) + " ";
    return q + text::trim(text::first_chars(it->answer, 200)) + " " + stripped;
  }
  return stripped;
}

std::string what_nimbo_knows(const storage::Storage& db, const std::string& question, const std::string& query) {
  std::vector<std::string> pieces;
  for (auto& w : text::alnum_words(text::to_lower(question + " " + query)))
    if (w.size() >= 3) pieces.push_back(std::move(w));
  if (pieces.empty()) return "";
  std::vector<storage::WorldEntity> entities;
  try {
    entities = storage::world_entities_for(db, pieces, 6);
  } catch (const std::exception&) {
    return "";
  }
  if (entities.empty()) return "";
  std::string lines;
  for (const auto& e : entities) {
    if (!lines.empty()) lines += "\n";
    lines += e.relation ? fmt::format("- {} ({}, the user's {}): {}", e.name, e.kind, *e.relation, e.summary)
                        : fmt::format("- {} ({}): {}", e.name, e.kind, e.summary);
    if (e.status) lines += fmt::format(" Currently: {}", *e.status);
  }
  return fmt::format("WHAT NIMBO KNOWS:\n{}\n\n", lines);
}

}  // namespace

void set_read_only(bool on) { t_read_only = on; }
bool read_only() { return t_read_only; }
void set_wanted_to_act(bool on) { t_wanted_to_act = on; }
bool wanted_to_act() { return t_wanted_to_act; }

std::string run_tool_gated(const std::string& name, const openai::json& arguments, const ToolContext& ctx,
                           ToolTrace& trace) {
  if (t_read_only && !memory_tools::read_only_tool(name)) {
    t_wanted_to_act = true;
    openai::set_act_refused(true);
    return "Stop: this run may not act; another will.";
  }
  std::string result = memory_tools::run_tool(*ctx.store, *ctx.vectors, name, arguments, ctx.now_ms);
  trace.emplace_back(fmt::format("{}({})", name, jsonx::dump(arguments)), result);
  return result;
}

void keep_app(shell::App& app) { g_app.store(&app); }
shell::App* kept_app() { return g_app.load(); }

void emit_chat_stream(shell::App& app, std::string_view chat_id, std::string_view text) {
  (void)app.emit("chat-stream", openai::json{{"chat_id", chat_id}, {"text", text}});
}

void emit_chat_status(std::string_view chat_id, std::string_view text) {
  if (auto* app = kept_app()) (void)app->emit("chat-status", openai::json{{"chat_id", chat_id}, {"text", text}});
}

std::string progress_label(const ask_plan::Plan& plan) {
  std::vector<std::string> items;
  auto add = [&](std::string label) {
    if (items.empty() || items.back() != label) items.push_back(std::move(label));
  };
  for (const auto& g : plan.google) {
    if (g == "drive") add("Reading your Drive");
    else if (g == "contacts") add("Reading your contacts");
    else if (g == "calendar") add("Reading your calendar");
    else if (g == "mail" || g == "mail_attention") add("Reading your Gmail");
  }
  if (plan.web_query) add("Searching the web");
  if (plan.route == ask_plan::Route::memory || plan.route == ask_plan::Route::memory_web)
    add("Looking through your memory");
  if (items.empty()) return "Writing";
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " and ") + i;
  return out;
}


Result<AskResponse> ask_with_progress(const storage::Storage& db, const vector_store::VectorStore& vectors,
                                      std::string_view question_in, std::optional<std::string> chat_id, int64_t now_ms,
                                      size_t hit_limit, size_t chars) {
  const std::string question = text::trim(question_in);
  if (question.empty()) return fail("empty question");
  const int64_t started = vclock::get().now_ms();
  const std::string stripped = text::trim(strip_today_prefix(question));
  std::optional<std::string_view> session;
  if (chat_id) session = *chat_id;
  const std::string so_far = profile::conversation_so_far(db, session, now_ms);
  const std::string now = question.starts_with("(Today is ") ? "" : now_line(now_ms);
  // Google is read through the assistant's own Google tools, so the admin's
  // switch that takes those away takes these reads too.
  const bool google_allowed = google_auth::connected() && features::enabled(db, "google_apps");
  if (chat_id) emit_chat_status(*chat_id, "Deciding what to read");
  const auto plan = ask_plan::plan(so_far, now, question, google_allowed);
  if (chat_id && plan) emit_chat_status(*chat_id, progress_label(*plan));

  std::optional<ask_plan::WebSearch> web;
  if (plan && plan->web_query) web = ask_plan::start_web(*plan->web_query, plan->web_fresh);
  const bool read_google = google_allowed && plan && !plan->google.empty();
  bool memory_on = !plan || plan->route == ask_plan::Route::memory || plan->route == ask_plan::Route::memory_web;
  const std::string query = plan && plan->memory_query ? *plan->memory_query : fallback_query(db, chat_id, stripped);

  // The reads, in the order they run: the memory search starts on a thread
  // of its own, the Google reads run here meanwhile, then the memory result
  // is taken.
  auto memory = MemoryRead::start(memory_on, db, vectors, query, now_ms);
  GoogleReads google;
  if (read_google) google = google_reads(db, vectors, *plan, now_ms);
  std::optional<memory_search::FusedSearch> found = memory.result();
  if (google.found) {
    memory_on = false;
    found.reset();
  }

  std::vector<memory_search::MemoryHit> kept;
  if (found)
    for (size_t i = 0; i < found->hits.size() && i < hit_limit; ++i) kept.push_back(found->hits[i]);
  std::vector<storage::Event> sources = google.sources;
  for (const auto& hit : kept) {
    auto e = source_for_hit(db, hit);
    if (!e) continue;
    bool seen = std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.id == e->id; });
    if (!seen) sources.push_back(std::move(*e));
  }
  const std::vector<std::string> context_rows =
      found ? memory_row_list(db, kept, found->query, chars) : std::vector<std::string>{};
  std::string context_text;
  for (const auto& row : context_rows) context_text += (context_text.empty() ? "" : "\n\n") + row;

  const std::string knows = memory_on ? what_nimbo_knows(db, question, query) : "";
  const std::optional<std::vector<float>> no_vector;
  const std::string procedures =
      procedural::block_for_ask(db, stripped, found ? found->query_vector : no_vector, 4);
  const std::string web_text = web ? ask_plan::web_block(std::move(*web)) : "";
  // The prompt's pieces in their order. Each is scrubbed on its own for
  // the model, so that a label at the end of one note (a code's word, a
  // password's) never reaches into the next note or the clock line.
  std::vector<std::string> pieces = {profile::about_user_block(db), profile::about_me_block(db),
                                     profile::instructions_block(db), google_sync::prompt_line(db),
                                     open_loops_block(db), so_far, knows, procedures, google.blocks, web_text};
  if (memory_on) {
    if (plan)
      pieces.push_back(fmt::format("CONTEXT (memory searched for \"{}\"):\n", text::trim(query)));
    else if (!so_far.empty())
      pieces.push_back("CONTEXT (memory searched for the QUESTION's own words; may be about something else):\n");
    else
      pieces.push_back("CONTEXT:\n");
    for (size_t i = 0; i < context_rows.size(); ++i)
      pieces.push_back(context_rows[i] + (i + 1 < context_rows.size() ? "\n\n" : ""));
    pieces.push_back("\n\n");
  }
  pieces.push_back(now);
  pieces.push_back("QUESTION: " + question);
  std::string prompt;
  for (const auto& p : pieces) prompt += p;
  auto scrubbed = [&](std::string_view more) {
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    if (!more.empty()) views.push_back(more);
    return scrub::scrub_pieces(views);
  };
  if (vlog::content_allowed())
    vlog::raw(fmt::format("[ask_nimbo] DIAGNOSTIC prompt sent to LLM:\n{}\n[ask_nimbo] DIAGNOSTIC end prompt", prompt));
  else
    vlog::info("ask_nimbo", "prompt of {} chars", prompt.size());

  // Without a route, and when the answer call fails, the error is empty:
  // each caller says it in its own words. Why is only printed.
  if (!openai::has_reasoning_backend()) {
    usage::note_reasoning_failure("no reasoning backend: no OpenAI key is configured");
    return fail("");
  }
  vlog::info("reflex", "refused or failed -- escalating to Deliberation model");
  actions::set_session(chat_id);
  actions::set_user_text(question);
  const int64_t answering = vclock::get().now_ms();
  ToolTrace trace;
  const ToolContext ctx{&db, &vectors, now_ms};
  auto runner = [&](const std::string& name, const openai::json& args) {
    return run_tool_gated(name, args, ctx, trace);
  };
  auto answer = answer_as_ask(scrubbed(""), memory_tools::tools_for_request(db, !web_text.empty()), runner);
  if (answer && answer->find(kRefusal) != std::string::npos && trace.empty() && !wanted_to_act()) {
    db_lock::note("[chat] refused without looking; looking first");
    answer = answer_as_ask(scrubbed(kLookFirst), memory_tools::tools_for_request(db, !web_text.empty()), runner);
  }
  db_lock::note(fmt::format("[chat] answer took {} ms with {} memory lookup(s), prompt {} chars",
                            vclock::get().now_ms() - answering, trace.size(), prompt.size()));
  actions::set_session(std::nullopt);
  actions::set_user_text(std::nullopt);
  if (!answer) {
    vlog::info("deliberation", "failed: {}", answer.error());
    vlog::info("deliberation", "also failed -- falling back to Reflex's original answer");
    // The user's own stop is no failure: the chat says "Stopped." for it.
    return fail(answer.error() == "stopped" ? answer.error() : std::string());
  }
  std::string final_answer = answer->find(kRefusal) != std::string::npos ? std::string(kRefusal) : *answer;
  std::optional<std::string> source_app;
  if (!sources.empty()) source_app = sources.front().app_name;
  store_ask_turn(db, question, final_answer, started, source_app, chat_id);
  return AskResponse{final_answer, std::move(sources), "deliberation", context_text, std::move(trace)};
}

Result<AskResponse> ask_nimbo_core(const storage::Storage& db, const vector_store::VectorStore& vectors,
                                   std::string_view question, std::optional<std::string> chat_id, int64_t now_ms) {
  return ask_with_progress(db, vectors, question, std::move(chat_id), now_ms, env_count("NIMBO_CONTEXT_SOURCES", 4),
                           env_count("NIMBO_CONTEXT_CHARS", 900));
}

Result<AskResponse> ask_nimbo_about_task_inner(const storage::Storage& db, const vector_store::VectorStore& vectors,
                                               std::string_view task_id, std::optional<std::string> chat_id) {
  auto task = storage::get_task(db, task_id);
  if (!task) return fail("task not found");
  return ask_nimbo_core(db, vectors, fmt::format("Help me with this: {}", task->description), std::move(chat_id),
                        vclock::get().now_ms());
}

void record_ask(const storage::Storage& db, std::string_view question, std::string_view answer, int64_t started_ms,
                std::optional<std::string> source_app, std::optional<std::string> chat_id) {
  storage::record_ask_latency(db, vclock::get().now_ms() - started_ms);
  std::optional<std::string> session = std::move(chat_id);
  if (!session && source_app) session = storage::get_most_recent_session_id_for_app(db, *source_app);
  if (!session) session = storage::get_open_session_id(db);
  if (!session) return;
  storage::insert_session_turn(db, *session, "user", question);
  storage::insert_session_turn(db, *session, "nimbo", answer);
}

void store_ask_turn(const storage::Storage& db, std::string_view question, std::string_view answer,
                    int64_t started_ms, std::optional<std::string> source_app, std::optional<std::string> chat_id) {
  // An early answer is stored by whoever adopts it.
  if (t_read_only) return;
  record_ask(db, question, answer, started_ms, std::move(source_app), std::move(chat_id));
}

}  // namespace commands
