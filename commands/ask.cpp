// The ask commands: thin wrappers that take the shared state and run the
// ask bodies on the pool kept for work that waits on the network.
#include "commands/ask.h"

#include <boost/asio/use_awaitable.hpp>

#include "assistant/consent.h"
#include "commands/ask_chat.h"
#include "commands/ask_core.h"
#include "commands/ask_route.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/deliberation.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;
using VectorsPtr = std::shared_ptr<vector_store::VectorStore>;
using ordered_json = nlohmann::ordered_json;

// Runs a body on the blocking pool and waits for it without holding a
// worker of the pool that called.
// (No temporaries inside co_await expressions: g++ 12 destroys them twice.)
template <class F>
rt::Task<std::invoke_result_t<F>> on_blocking_pool(F body) {
  using T = std::invoke_result_t<F>;
  auto run = [body = std::move(body)]() mutable -> rt::Task<T> { co_return body(); };
  auto spawned = rt::asio::co_spawn(blocking_pool().executor(), std::move(run), rt::asio::use_awaitable);
  T out = co_await std::move(spawned);
  co_return out;
}

rt::Task<Result<ordered_json>> send_chat_body(shell::App* app, StoragePtr db, VectorsPtr vs, std::string chat_id,
                                              std::string question, bool with_screen,
                                              std::vector<ChatAttachment> attachments) {
  keep_app(*app);
  // A chat deleted meanwhile (or never made) could keep none of the turns:
  // say so before anything is sent to a model.
  if (auto known = storage::session_exists(*db, chat_id); !known) vlog::info("chat", "{}", known.error());
  else if (!*known) co_return fail("That chat is gone -- start a new one.");
  memory_search::prefetch(strip_today_prefix(text::trim(question)), vclock::get().now_ms());
  openai::clear_stop(chat_id);
  auto work = [app, db, vs, chat_id, question, with_screen, attachments] {
    return ask_task(*app, db, vs, chat_id, question, with_screen, attachments);
  };
  std::optional<ChatReply> reply;
  std::string failure;
  try {
    auto waiting = on_blocking_pool(std::move(work));
    reply = co_await std::move(waiting);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!reply) co_return fail("That did not run: {}", failure);
  co_return chat_reply_json(*reply);
}

Result<ordered_json> tidied(Result<AskResponse> response) {
  if (!response) return std::unexpected(response.error());
  response->answer = deliberation::tidy_markdown(response->answer);
  return ask_response_json(*response);
}

}  // namespace

void register_ask(Registry& r) {
  const auto storage = state_param<storage::Storage>("storage");
  const auto vectors = state_param<vector_store::VectorStore>("vectors");

  r.add(
      "send_chat", Exec::pool,
      [](shell::App* app, StoragePtr db, VectorsPtr vs, std::string chat_id, std::string question,
         std::optional<bool> with_screen, std::optional<std::vector<ChatAttachment>> attachments) {
        return send_chat_body(app, std::move(db), std::move(vs), std::move(chat_id), std::move(question),
                              with_screen.value_or(false), attachments.value_or(std::vector<ChatAttachment>{}));
      },
      app_param(), storage, vectors, arg<std::string>("chatId"), arg<std::string>("question"),
      arg<std::optional<bool>>("withScreen"), arg<std::optional<std::vector<ChatAttachment>>>("attachments"));

  r.add(
      "ask_nimbo", Exec::blocking,
      [](shell::App* app, StoragePtr db, VectorsPtr vs, std::string question) {
        keep_app(*app);
        try {
          const consent::UserRequest request(std::nullopt, question, vclock::get().now_ms());
          return tidied(ask_nimbo_core(*db, *vs, question, std::nullopt, vclock::get().now_ms()));
        } catch (const std::exception& e) {
          return Result<ordered_json>(fail("ask could not run: {}", e.what()));
        }
      },
      app_param(), storage, vectors, arg<std::string>("question"));

  r.add(
      "ask_nimbo_in_session", Exec::blocking,
      [](shell::App* app, StoragePtr db, VectorsPtr vs, std::string question, std::string session_id) {
        keep_app(*app);
        try {
          const consent::UserRequest request(session_id, question, vclock::get().now_ms());
          return tidied(ask_nimbo_core(*db, *vs, question, session_id, vclock::get().now_ms()));
        } catch (const std::exception& e) {
          return Result<ordered_json>(fail("ask could not run: {}", e.what()));
        }
      },
      app_param(), storage, vectors, arg<std::string>("question"), arg<std::string>("sessionId"));

  r.add(
      "ask_nimbo_about_task", Exec::blocking,
      [](shell::App* app, StoragePtr db, VectorsPtr vs, std::string task_id, std::optional<std::string> session_id) {
        keep_app(*app);
        try {
          return tidied(ask_nimbo_about_task_inner(*db, *vs, task_id, session_id));
        } catch (const std::exception& e) {
          return Result<ordered_json>(fail("ask could not run: {}", e.what()));
        }
      },
      app_param(), storage, vectors, arg<std::string>("taskId"), arg<std::optional<std::string>>("sessionId"));

  r.add(
      "ask_routed", Exec::blocking,
      [](shell::App* app, StoragePtr db, VectorsPtr vs, std::string question, std::string session_id) {
        keep_app(*app);
        try {
          const consent::UserRequest request(session_id, question, vclock::get().now_ms());
          return Result<ordered_json>(chat_reply_json(ask_routed_inner(app, *db, *vs, question, session_id)));
        } catch (const std::exception& e) {
          return Result<ordered_json>(fail("That did not run: {}", e.what()));
        }
      },
      app_param(), storage, vectors, arg<std::string>("question"), arg<std::string>("sessionId"));
}

}  // namespace commands
