#pragma once
// with_answer_context: the body runs between setting and clearing the
// thread's answer context.
#include "core/clock.h"

namespace openai {

template <class AskBody>
auto with_answer_context(std::string chat_id, TextSink sink, AskBody&& ask) {
  auto previous = replace_current_chat(std::move(chat_id));
  set_text_sink(std::move(sink));
  // Leaves the thread as it was found even when the body throws.
  struct Restore {
    std::optional<std::string> previous;
    ~Restore() {
      clear_text_sink();
      restore_current_chat(std::move(previous));
    }
  } restore{std::move(previous)};
  return std::forward<AskBody>(ask)(vclock::get().now_ms());
}

}  // namespace openai
