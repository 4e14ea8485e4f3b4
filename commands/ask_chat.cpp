// The chat road: the ask task, the early answer that races routing, the
// memory answer that adopts it, and answers with given material.
#include "commands/ask_chat.h"

#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "assistant/consent.h"
#include "commands/ask_core.h"
#include "commands/ask_prompt.h"
#include "commands/ask_route.h"
#include "commands/ask_screen.h"
#include "commands/memory_rows.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/quoted.h"
#include "core/text.h"
#include "google/gmail.h"
#include "google/google_auth.h"
#include "memory/memory_search.h"
#include "memory/procedural/procedural.h"
#include "memory/prompt_blocks.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "models/reasoning_backend.h"
#include "storage/google/google.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace commands {

// ---- Early answer ----

namespace {

struct EarlyResult {
  Result<AskResponse> outcome = fail("");
  bool wanted_to_act = false;
  int64_t started = 0;
};

struct TextSlot {
  std::mutex mutex;
  std::string text;
};

struct EarlyAnswer {
  std::string chat_id;
  std::string question;
  std::shared_ptr<std::atomic<bool>> released;
  std::shared_ptr<TextSlot> latest;
  std::shared_future<EarlyResult> result;
};

std::mutex g_early_mutex;
std::list<EarlyAnswer> g_early;

std::optional<EarlyAnswer> take_early(std::string_view chat_id, std::string_view question) {
  std::lock_guard lock(g_early_mutex);
  for (auto it = g_early.begin(); it != g_early.end(); ++it) {
    if (it->chat_id == chat_id && it->question == question) {
      EarlyAnswer e = std::move(*it);
      g_early.erase(it);
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace

void start_early_answer(shell::App& app, std::shared_ptr<storage::Storage> db,
                        std::shared_ptr<vector_store::VectorStore> vectors, std::string chat_id, std::string question) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto latest = std::make_shared<TextSlot>();
  auto promise = std::make_shared<std::promise<EarlyResult>>();
  EarlyAnswer entry{chat_id, question, released, latest, promise->get_future().share()};
  // The thread owns copies of everything it uses: nobody waits for it when
  // routing answers the question itself.
  try {
    std::thread([&app, db, vectors, chat_id, question, released, latest, promise] {
      try {
        set_read_only(true);
        set_wanted_to_act(false);
        EarlyResult r;
        r.started = vclock::get().now_ms();
        openai::TextSink sink = [&app, chat_id, released, latest](const std::string& text) {
          if (wanted_to_act()) return;
          {
            std::lock_guard lock(latest->mutex);
            latest->text = text;
          }
          if (released->load()) emit_chat_stream(app, chat_id, text);
        };
        r.outcome = openai::with_answer_context(chat_id, sink, [&](int64_t now) {
          return ask_nimbo_core(*db, *vectors, question, chat_id, now);
        });
        r.wanted_to_act = wanted_to_act();
        promise->set_value(std::move(r));
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread the question is simply answered afresh.
    vlog::info("chat", "no early answer: {}", e.what());
    return;
  }
  std::lock_guard lock(g_early_mutex);
  g_early.push_back(std::move(entry));
}

void drop_early_answer(std::string_view chat_id, std::string_view question) {
  std::lock_guard lock(g_early_mutex);
  g_early.remove_if([&](const EarlyAnswer& e) { return e.chat_id == chat_id && e.question == question; });
}

size_t early_answer_count_for_tests() {
  std::lock_guard lock(g_early_mutex);
  return g_early.size();
}

// ---- Memory answer ----

namespace {

// Runs an answer in this chat's answer context: its text reaches the page
// as "chat-stream" while it is written (when there is an application to
// tell), and the chat's stop and consent apply to it.
template <class Body>
auto streamed_to_chat(shell::App* app, std::string_view chat_id, Body&& body) {
  openai::TextSink sink;
  if (app) sink = [app, chat = std::string(chat_id)](const std::string& text) { emit_chat_stream(*app, chat, text); };
  return openai::with_answer_context(std::string(chat_id), std::move(sink), std::forward<Body>(body));
}

void add_gmail_links(const storage::Storage& db, std::vector<storage::AnswerSource>& sources) {
  auto qualifies = [](const storage::AnswerSource& s) { return s.app == "Gmail" && !s.url && s.event_id >= 1; };
  if (std::none_of(sources.begin(), sources.end(), qualifies)) return;
  const std::string account = google_auth::load().value_or(google_auth::Tokens{}).email;
  for (auto& s : sources) {
    if (!qualifies(s)) continue;
    if (auto thread = storage::gmail_thread_for_event(db, s.event_id)) s.url = google_sync::gmail_link(account, *thread);
  }
}

// The ask core fails with an empty error when it cannot answer and prints
// why; what the user reads is said here.
std::string_view no_answer_sentence() {
  if (!openai::has_reasoning_backend()) return openai::kSignInFirst;
  return "Nimbo couldn't write an answer just now. Try asking again in a moment.";
}

}  // namespace

ChatReply memory_answer(shell::App* app, const storage::Storage& db, const vector_store::VectorStore& vectors,
                        std::string_view question, std::string_view chat_id) {
  std::optional<Result<AskResponse>> outcome;
  if (auto early = take_early(chat_id, question)) {
    early->released->store(true);
    std::string so_far;
    {
      std::lock_guard lock(early->latest->mutex);
      so_far = early->latest->text;
    }
    if (!so_far.empty() && app) emit_chat_stream(*app, chat_id, so_far);
    try {
      EarlyResult r = early->result.get();
      if (r.wanted_to_act) {
        vlog::info("chat", "the early answer wanted to act, not just read; answering again");
        if (app) emit_chat_stream(*app, chat_id, "");
        emit_chat_status(chat_id, "Setting it up");
      } else {
        if (r.outcome) {
          std::optional<std::string> app_name;
          if (!r.outcome->sources.empty()) app_name = r.outcome->sources.front().app_name;
          record_ask(db, text::trim(question), r.outcome->answer, r.started, app_name, std::string(chat_id));
        }
        outcome = std::move(r.outcome);
      }
    } catch (const std::exception& e) {
      vlog::info("chat", "the early answer ended abruptly ({}); answering afresh", e.what());
    }
  }
  if (!outcome) {
    outcome = streamed_to_chat(app, chat_id, [&](int64_t now) {
      return ask_nimbo_core(db, vectors, question, std::string(chat_id), now);
    });
  }
  ChatReply reply;
  if (*outcome) {
    reply.kind = "prose";
    reply.answer = (*outcome)->answer;
    reply.sources = storage::AnswerSource::from_events((*outcome)->sources, 4);
    add_gmail_links(db, reply.sources);
    storage::set_last_answer_sources(db, chat_id, reply.sources);
  } else if (outcome->error().find("stopped") != std::string::npos) {
    reply.kind = "stopped";
    reply.answer = "Stopped.";
  } else {
    reply.kind = "prose";
    reply.answer = outcome->error().empty() ? std::string(no_answer_sentence())
                                            : fmt::format("Something went wrong: {}", outcome->error());
    // The question stays in its chat, and the chat in the list, with what
    // the user was told.
    storage::insert_session_turn(db, chat_id, "user", text::trim(question));
    storage::insert_session_turn(db, chat_id, "nimbo", *reply.answer);
  }
  reply.turns_stored = true;
  return reply;
}

// ---- Given context ----

namespace {

// The screen and each attached file, one block each.
std::vector<std::string> given_blocks(const std::optional<storage::Event>& screen,
                                      const std::vector<ChatAttachment>& attachments) {
  std::vector<std::string> out;
  if (screen) {
    std::string label = screen->page_url && !screen->page_url->empty() ? *screen->page_url : screen->app_name;
    if (screen->window_title) label += fmt::format(", \"{}\"", *screen->window_title);
    out.push_back(fmt::format("ON THE USER'S SCREEN NOW ({}):\n{}\n\n", label, cap_text(screen->content)));
  }
  for (const auto& a : attachments)
    out.push_back(fmt::format("FILE THE USER ATTACHED ({}):\n{}\n\n", text::quoted(a.name), cap_text(a.text)));
  return out;
}

}  // namespace

std::string given_text(const std::optional<storage::Event>& screen, const std::vector<ChatAttachment>& attachments) {
  std::string g;
  for (const auto& b : given_blocks(screen, attachments)) g += b;
  return g;
}

ChatReply ask_with_given(const storage::Storage& db, const vector_store::VectorStore& vectors, std::string_view chat_id,
                         std::string_view question_in, const std::optional<storage::Event>& screen,
                         const std::vector<ChatAttachment>& attachments) {
  const int64_t now_ms = vclock::get().now_ms();
  const std::string question = text::trim(question_in);
  const std::string given = given_text(screen, attachments);
  const std::string about_user = profile::about_user_block(db);
  const std::string about_me = profile::about_me_block(db);
  const std::string so_far = profile::conversation_so_far(db, chat_id, now_ms);
  const std::string procedures = procedural::block_for_task_help(db, question, 4, "chat");
  const std::string now = now_line(now_ms);
  const std::string plan_input = so_far +
                                 "WHAT THE USER GAVE WITH THE QUESTION (it is read in full either way):\n" +
                                 text::first_chars(given, 1500) + "\n\n";
  const auto plan = ask_plan::plan(plan_input, now, question, false);
  std::optional<ask_plan::WebSearch> web;
  if (plan && plan->web_query) web = ask_plan::start_web(*plan->web_query, plan->web_fresh);
  // The memory's heading, then each row on its own.
  std::vector<std::string> memory_block;
  if (plan && (plan->route == ask_plan::Route::memory || plan->route == ask_plan::Route::memory_web)) {
    const std::string query = plan->memory_query ? *plan->memory_query : question;
    try {
      auto found = memory_search::search(db, vectors, query, now_ms);
      found.hits.resize(std::min(found.hits.size(), env_count("NIMBO_CONTEXT_SOURCES", 4)));
      const auto rows = memory_row_list(db, found.hits, found.query, env_count("NIMBO_CONTEXT_CHARS", 900));
      std::string all;
      for (const auto& r : rows) all += r;
      if (!text::trim(all).empty()) {
        memory_block.push_back(fmt::format("FROM THE USER'S MEMORY (searched for \"{}\"):\n", text::trim(query)));
        for (size_t i = 0; i < rows.size(); ++i) memory_block.push_back(rows[i] + (i + 1 < rows.size() ? "\n\n" : ""));
        memory_block.push_back("\n\n");
      }
    } catch (const std::exception& e) {
      vlog::info("ask", "memory search failed: {}", e.what());
    }
  }
  const std::string web_text = web ? ask_plan::web_block(std::move(*web)) : "";
  // Each piece is scrubbed on its own for the model: a label at the end
  // of one file never reaches into the next piece.
  std::vector<std::string> pieces = {now, about_user, about_me, procedures, so_far};
  for (auto& b : given_blocks(screen, attachments)) pieces.push_back(std::move(b));
  for (auto& m : memory_block) pieces.push_back(std::move(m));
  pieces.push_back(web_text);
  pieces.push_back("QUESTION: " + question);
  const scrub::Scrubbed prompt = scrub::scrub_pieces(std::vector<std::string_view>(pieces.begin(), pieces.end()));
  std::string answer;
  if (!openai::has_reasoning_backend()) {
    answer = "Sign in to ask about this.";
  } else {
    ToolTrace trace;
    const ToolContext ctx{&db, &vectors, now_ms};
    auto result = answer_as_ask(prompt, memory_tools::tools_for_request(db, !web_text.empty()),
                                [&](const std::string& name, const openai::json& args) {
                                  return run_tool_gated(name, args, ctx, trace);
                                });
    answer = result ? *result : fmt::format("That did not go through: {}", openai::plain(result.error()));
  }
  std::vector<storage::AnswerSource> sources;
  if (screen) sources = storage::AnswerSource::from_events({*screen}, 1);
  for (const auto& a : attachments) sources.push_back(storage::AnswerSource{0, "File", a.name, now_ms, std::nullopt});
  storage::insert_session_turn(db, chat_id, "user", question);
  storage::insert_session_turn(db, chat_id, "nimbo", answer);
  storage::set_last_answer_sources(db, chat_id, sources);
  ChatReply reply;
  reply.kind = "prose";
  reply.answer = answer;
  reply.sources = std::move(sources);
  reply.turns_stored = true;
  return reply;
}

// ---- The ask task ----

const std::string_view kShowMeAnswer =
    "Here's what I do, in short:\n"
    "\n"
    "\u2022 Loops: I find what you promised and what you're owed in your real chats and calls, and I close a "
    "loop myself when the reply, the file or the meeting actually happens.\n"
    "\u2022 Meetings: notes without a bot in the call, what's likely to come up before it, quiet helper cards during "
    "it, and Alt+Space for an answer right now.\n"
    "\u2022 Ask me anything: type here, or hold Super+Alt to talk. Your week, a person, a decision, a document.\n"
    "\u2022 Memory: the people you work with, your projects and your days, each with where I learned it. Tell me to "
    "forget anything.\n"
    "\u2022 Your inbox: the tray icon shows what needs you right now, and a morning brief if you want one.\n"
    "\u2022 Private by design: your memory stays on this computer, I look away from banking and passwords, and you "
    "can pause me from the tray.\n"
    "\n"
    "A good first thing to try: keep me running while you reply to a few messages, then open Loops.";

std::string chat_title(std::string_view question) {
  std::string collapsed;
  for (const auto& piece : text::split_white(question)) collapsed += (collapsed.empty() ? "" : " ") + piece;
  return text::first_chars(collapsed, 60);
}

ChatReply ask_task(shell::App& app, std::shared_ptr<storage::Storage> db,
                   std::shared_ptr<vector_store::VectorStore> vectors, const std::string& chat_id,
                   const std::string& question, bool with_screen, const std::vector<ChatAttachment>& attachments) {
  // What the user typed is what their tools' consent is checked against.
  const consent::UserRequest request(chat_id, question, vclock::get().now_ms());
  if (!storage::session_has_turns(*db, chat_id)) storage::update_session_title(*db, chat_id, chat_title(question));
  // The question is kept while it is answered, so a program that stops
  // meanwhile still lists the chat with it; the answer's own turns replace
  // it once they are stored.
  const std::string asked = text::trim(question);
  const auto waiting = storage::hold_question(*db, chat_id, asked);
  std::optional<storage::Event> screen;
  if (with_screen) screen = screen_for_ask(*db);
  if (screen && text::trim(screen->content).empty()) screen.reset();
  ChatReply reply;
  const std::string trimmed = text::trim(question);
  if (text::ascii_iequal(trimmed, kShowMeQuestion)) {
    storage::insert_session_turn(*db, chat_id, "user", trimmed);
    storage::insert_session_turn(*db, chat_id, "nimbo", kShowMeAnswer);
    reply.kind = "prose";
    reply.answer = std::string(kShowMeAnswer);
    reply.turns_stored = true;
  } else if (screen || !attachments.empty()) {
    reply = streamed_to_chat(&app, chat_id,
                             [&](int64_t) { return ask_with_given(*db, *vectors, chat_id, question, screen, attachments); });
  } else {
    start_early_answer(app, db, vectors, chat_id, question);
    reply = ask_routed_inner(&app, *db, *vectors, question, chat_id);
    if (reply.kind == "noise") reply = memory_answer(&app, *db, *vectors, question, chat_id);
    drop_early_answer(chat_id, question);
  }
  if (waiting) storage::release_question(*db, chat_id, asked, *waiting);
  storage::close_session(*db, chat_id, vclock::get().now_ms());
  (void)app.emit("chats-changed");
  return reply;
}

}  // namespace commands
