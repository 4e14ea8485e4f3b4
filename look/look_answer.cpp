// The voice agent's look tool: starting an explanation of the circled area
// (or of a topic with nothing circled), the judge of whether Talk already
// answered, and the line describing what is on screen.
#include <thread>

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "look/look.h"
#include "models/openai.h"
#include "voice/conversation_memory.h"

namespace look {
namespace {

constexpr int64_t kSecond = 1'000'000'000LL;

constexpr std::string_view kJudgeSystem =
    "A voice assistant was asked a question and handed it to a tool that explains it on the person's screen in its "
    "own words. You get the question and what the assistant said aloud BEFORE handing it over. Did the assistant "
    "already give the explanation itself, the substance of the answer, so that the person would hear the same "
    "explanation twice? A greeting, an acknowledgement, saying it is on its way or a one-line teaser is NOT an answer. "
    "Reply with JSON only: {\"answered\": true} or {\"answered\": false}.";

}  // namespace

int64_t countdown_seconds(int64_t elapsed_s) { return std::max<int64_t>(std::max<int64_t>(30 - elapsed_s, 0), 5); }

bool look_is_live() {
  auto& s = state();
  if (s.capturing.load(std::memory_order_acquire) || s.thinking.load(std::memory_order_acquire)) return true;
  auto area = s.circled_area.get();
  return area && mono_ns() - area->captured_at < 20 * kSecond;
}

std::string normalise_words(std::string_view t) {
  std::string out;
  for (const auto& w : text::split_white(t)) {
    std::string word = text::fold_case(text::trim_non_alnum(w, true, true));
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool same_question(std::string_view a, std::string_view b) { return normalise_words(a) == normalise_words(b); }

uint8_t already_answered(std::string_view question, std::string_view said) {
  const std::string user = fmt::format("\nQUESTION: {}\nSAID BEFORE HANDING IT OVER: {}", question, said);
  auto reply = openai::generate_json(kJudgeSystem, user, "look_answered");
  if (!reply) return 2;
  const size_t a = reply->find('{'), b = reply->rfind('}');
  if (a == std::string::npos || b == std::string::npos || b < a) return 2;
  auto v = json::parse(reply->substr(a, b - a + 1), nullptr, false);
  if (!v.is_object() || !v.contains("answered") || !v["answered"].is_boolean()) return 2;
  const bool answered = v["answered"].get<bool>();
  vlog::info("look", "Talk had said {} word(s) first: {}", text::split_white(said).size(),
             answered ? "already the answer" : "not the answer");
  return answered ? 1 : 0;
}

std::string answer_look(shell::App& app, std::string_view asked) {
  auto& s = state();
  const std::string question = text::trim(asked);
  if (s.capturing.load(std::memory_order_acquire)) {
    s.held_question.set(question);
    return "Looking at the area they circled now: the explanation will be drawn and spoken in a few seconds. Say only "
           "a few words that you are looking.";
  }
  if (s.circling.load(std::memory_order_acquire)) {
    if (!look_is_live()) {
      s.question_held.store(true, std::memory_order_release);
      return "They are holding the hotkey and have not circled anything. Say nothing yet: when they let go you are "
             "told whether to explain a circle or answer this directly.";
    }
    return "They are still circling; once they let go of the hotkey the explanation is worked out on its own. Say "
           "nothing yet.";
  }
  if (auto cur = s.current_explanation.get()) {
    const auto asked_at = agent::last_question_at();
    const bool replaces = asked_at && *asked_at > cur->started_at && !same_question(cur->question, question);
    if (replaces) {
      vlog::info("look", "a new question replaces the one being worked out");
    } else {
      const int64_t elapsed = std::max<int64_t>((mono_ns() - cur->started_at) / kSecond, 0);
      return fmt::format(
          "Still building what they asked for; it appears and is explained in about {} seconds. Say only that, in a "
          "few words. Do not call this again for it.",
          countdown_seconds(elapsed));
    }
  }
  const auto area = s.circled_area.get();
  const int64_t now = mono_ns();
  const bool usable = area && (now - area->captured_at) / kSecond <= 299 &&
                      (s.active.load(std::memory_order_acquire) || now - area->captured_at < 20 * kSecond);
  if (!usable)
    return "Nothing is circled, so this is an ordinary question: answer it yourself now the usual way (help_me_with for "
           "something to write or reply, whats_on_screen or whats_in_front for what they are looking at). Do not say "
           "you are looking.";
  const uint64_t g = s.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  s.current_explanation.set(CurrentExplanation{question, g, now});
  s.thinking.store(true, std::memory_order_release);
  std::string said_before;
  if (auto at = agent::last_question_at(); at && (now - *at) / kSecond <= 59) said_before = said_since(*at);
  s.active.store(true, std::memory_order_release);
  show_overlay(app);
  follow_app(app);
  const bool topic = area->jpeg.empty();
  (void)app.emit_ordered("look-mode",
                         ordered_json{{"mode", "thinking"},
                                      {"region", {{"x", area->x}, {"y", area->y}, {"w", area->w}, {"h", area->h}}},
                                      {"topic", topic}});
  ExplainRequest r;
  r.app = &app;
  r.said_before = said_before;
  r.question = question;
  r.jpeg = area->jpeg;
  r.app_name = area->app;
  r.x = area->x, r.y = area->y, r.w = area->w, r.h = area->h;
  r.pixel_width = area->pixel_width, r.pixel_height = area->pixel_height;
  r.generation = g;
  r.topic = topic;
  explain(std::move(r));
  return "Working it out now: a board appears in about 10 seconds, a 3D model in about half a minute, and it is "
         "explained on their screen when it is up. Tell them in a few words that it is on its way (for 3D, that it "
         "takes about half a minute); do not answer it yourself and do not call this again for it.";
}

std::string show_how_it_works(shell::App& app, std::string_view question) {
  auto& s = state();
  const auto area = s.circled_area.get();
  const bool circled = (area && !area->jpeg.empty() &&
                        (mono_ns() - area->captured_at < 30 * kSecond || s.board_shown.load(std::memory_order_acquire))) ||
                       s.circling.load(std::memory_order_acquire) || s.capturing.load(std::memory_order_acquire);
  if (circled) {
    vlog::info("look", "show_how_it_works with a circled area: explained on the screen");
    return answer_look(app, question);
  }
  double W = s.screen_width.get(), H = s.screen_height.get();
  if (!(W > 0 && H > 0)) W = 1512, H = 982;
  CircledArea topic;
  topic.captured_at = mono_ns();
  topic.x = 0.3 * W, topic.y = 0.2 * H, topic.w = 0.4 * W, topic.h = 0.3 * H;
  s.circled_area.set(topic);
  return answer_look(app, question);
}

std::optional<std::string> explanation_note() {
  auto& s = state();
  if (!s.board_shown.load(std::memory_order_acquire) && !s.capturing.load(std::memory_order_acquire))
    return std::nullopt;
  std::string title = s.explanation_title.get().value_or("");
  if (auto c = title.find(": "); c != std::string::npos) title.resize(c);
  title = text::trim(title);
  if (title.empty())
    return std::string("an explanation Nimbo drew (a board or 3D model, with a picture and real references beside it)");
  return "Nimbo's explanation \"" + title +
         "\" (a board or 3D model, with a picture of what it looks like and real references beside it)";
}

}  // namespace look
