// The voice tools' background work: the screen reading, written pieces,
// help cards and post drafts.
#include "voice/work_threads.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "assistant/open_task.h"
#include "assistant/screen_tools.h"
#include "assistant/tool_args.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "memory/vector_store.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "voice/conversation_slot.h"
#include "voice/live_loop.h"
#include "voice/sticky_panel.h"
#include "voice/session.h"
#include "voice/spoken_refs.h"
#include "voice/tool_helpers.h"
#include "voice/voice_log.h"
#include "writing/your_voice.h"
#include "writing/your_voice_pieces.h"
#include "writing/your_voice_learn.h"

namespace agent {

using json = nlohmann::json;

std::atomic<bool> TYPED_SINCE_READING{false};
Slot<Stamped> LAST_READING_APP;
Slot<ScreenReading> LAST_READING;
Slot<std::string> PENDING_REQUEST;

namespace {

constexpr size_t kReadingChars = 8000;
constexpr int64_t kAppFreshS = 600;
constexpr int64_t kCardFreshMs = 900'000;

int64_t wall_now() { return vclock::get().now_ms(); }

void emit_event(const WorkHands& hands, std::string_view event, const json& payload) {
  if (hands.emit) (*hands.emit)(event, payload.dump());
}

void finish(std::optional<InFlight>& record) {
  if (record) record->done()->store(true, std::memory_order_release);
}

size_t word_count(std::string_view body) { return text::split_white(body).size(); }

std::string quote_title(std::string_view title) { return fmt::format("\"{}\"", title); }

// The box already holds text: the piece may replace the article there.
bool box_has_text(const screen_look::TypeOutcome& o) {
  return std::holds_alternative<screen_look::BoxHasText>(o) ||
         std::holds_alternative<screen_look::EarlierTextStillThere>(o) ||
         std::holds_alternative<screen_look::NamedBoxHasText>(o);
}

std::string title_debug(const screen_look::TitleAndBody& typed) {
  if (typed.title_box) return fmt::format("TitleBox({})", text::quoted(*typed.title_box));
  if (typed.title_message) return fmt::format("Message({})", text::quoted(*typed.title_message));
  return "NoTitle";
}

}  // namespace

std::optional<std::string> fresh(const std::optional<Stamped>& value, int64_t now_ms, int64_t seconds) {
  if (!value || (now_ms - value->at_ms) / 1000 >= seconds) return std::nullopt;
  return value->text;
}

WorkHands app_hands(shell::App& app) {
  WorkHands h;
  std::shared_ptr<const storage::Storage> store = app.registry().try_state<storage::Storage>();
  std::shared_ptr<const vector_store::VectorStore> vectors = app.registry().try_state<vector_store::VectorStore>();
  const auto not_open = [] { return fail("the memory is not open yet"); };
  h.store = store;
  h.session_id = [] { return current_session_id(); };
  h.read_window_picture = [] { return screen_look::read_window_picture(); };
  h.check_typing = [](std::string_view conversation, std::string_view t, std::string_view target) {
    return screen_look::check_typing(conversation, t, target);
  };
  h.type_piece = [](const std::optional<std::string>& app_name, const std::optional<std::string>& title,
                    std::string_view body, const screen_look::TypingTarget& choice) {
    return screen_look::put_title_and_body(app_name, title, body, choice);
  };
  h.replace_article_question = [store](std::string_view app_name, std::string_view title, std::string_view body) {
    if (!store) return std::string();
    return screen_look::replace_article_question(*store, app_name, std::string(title), body);
  };
  h.replace_article = [store, not_open]() -> Result<std::string> {
    if (!store) return not_open();
    return screen_look::replace_article(*store);
  };
  h.write_piece = [store, vectors, not_open](std::string_view request, const std::vector<std::string>& turns,
                                             const std::optional<storage::Task>& loop) -> Result<task_help::Piece> {
    if (!store || !vectors) return not_open();
    return task_help::write_piece(*store, *vectors, request, turns, loop);
  };
  h.help_for_task = [store, vectors, not_open](std::string_view id,
                                               std::string_view request) -> Result<task_help::TaskHelp> {
    if (!store || !vectors) return not_open();
    return task_help::help_for_task(*store, *vectors, id, request);
  };
  h.help_for_request = [store, vectors, not_open](std::string_view request) -> Result<task_help::TaskHelp> {
    if (!store || !vectors) return not_open();
    return task_help::help_for_request(*store, *vectors, request);
  };
  h.draft_post = [store, vectors, not_open](std::string_view topic, const std::optional<std::string>& platform,
                                            bool thread, const std::vector<std::string>& skills,
                                            int64_t now) -> Result<drafts::Written> {
    if (!store || !vectors) return not_open();
    return drafts::draft_post(*store, *vectors, "voice", platform.value_or("x"), topic, thread, skills, now);
  };
  h.show_sticky = [&app](const task_help::TaskHelp& card) { shell::show_sticky(app, card); };
  h.conversation_active = [] { return conversation_active(); };
  h.inject_message = [](std::string_view line) { return inject_message(line); };
  h.inject_agent_message = [](std::string_view line) { return inject_agent_message(line); };
  h.inject_user_message = [](std::string_view line) { return inject_user_message(line); };
  h.emit = tasks::emitter(app);
  h.sleep = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return h;
}

void tell(const WorkHands& hands, std::string_view line) {
  if (hands.inject_message(line)) return;
  if (hands.emit) notch::notify(*hands.emit, "info", "Quillet", line);
}

// ---- Screen reading ----

void wait_agent_quiet(const WorkHands& hands) {
  const auto& clock = vclock::get();
  const int64_t start = clock.mono_ns();
  while (AGENT_SPEAKING.load(std::memory_order_acquire) && clock.mono_ns() - start < 8'000'000'000) hands.sleep(120);
  hands.sleep(250);
}

void read_screen_for_agent(const WorkHands& hands, std::string_view request, size_t turns_before) {
  auto picture = hands.read_window_picture();
  SCREEN_READING.store(false, std::memory_order_release);
  emit_event(hands, "nimbo-activity", "");
  const std::string asked = text::trim(request);
  if (!picture) {
    voice_log(fmt::format("[agent] could not read the screen: {}", picture.error()));
    wait_agent_quiet(hands);
    hands.inject_user_message(fmt::format(
        "[My screen could not be read just now. Say so in a few words, then do what I asked that does not need the "
        "reading (typing what I dictated does not need it): \u201c{}\u201d]",
        asked));
    return;
  }
  const std::string& app = picture->window.owner_name;
  voice_log(fmt::format("[agent] read the screen: {} ({} chars)", app, picture->text.size()));
  const int64_t now = wall_now();
  LAST_READING_APP.set(Stamped{app, now});
  const std::string window = picture->window.title.empty() ? app : picture->window.title;
  LAST_READING.set(ScreenReading{app, window, text::first_chars(picture->text, kReadingChars), now});
  TYPED_SINCE_READING.store(false, std::memory_order_release);
  wait_agent_quiet(hands);
  if (their_turns(hands).size() > turns_before) {
    voice_log("[agent] the reading came after they moved on; kept for the next look");
    return;
  }
  PENDING_REQUEST.set(asked);
  hands.inject_user_message(fmt::format(
      "[My screen ({}) has been read. Call whats_in_front now to get the reading, then do what I asked: \u201c{}\u201d]",
      app, asked));
}

void start_screen_reading(WorkHands hands, std::string request) {
  const size_t before = their_turns(hands).size();
  std::thread([hands = std::move(hands), request = std::move(request), before] {
    read_screen_for_agent(hands, request, before);
  }).detach();
}

// ---- Written pieces ----

std::string recent_turn_lines(const WorkHands& hands, size_t n) {
  std::string out;
  if (hands.store && hands.session_id)
    if (auto id = hands.session_id()) {
      auto turns = storage::get_session_turns(*hands.store, *id);
      const size_t from = turns.size() > n ? turns.size() - n : 0;
      for (size_t i = from; i < turns.size(); ++i)
        if (auto line = turn_line(turns[i])) out += (out.empty() ? "" : "\n") + *line;
    }
  return out.empty() ? recent_talk(n) : out;
}

std::optional<PieceTarget> typing_target(const json& args, const WorkHands& hands) {
  if (!args.is_object()) return std::nullopt;
  auto place = args.find("place");
  if (place == args.end() || !place->is_string() ||
      !text::ascii_iequal(text::trim(place->get_ref<const std::string&>()), "here"))
    return std::nullopt;
  return PieceTarget{recent_turn_lines(hands, 8), memory_tools::box_choice(args)};
}

std::optional<storage::Task> loop_for_piece(const storage::Storage& store, std::string_view loop_arg) {
  const std::string arg = text::trim(loop_arg);
  if (arg.empty()) return std::nullopt;
  if (auto task = storage::get_task(store, arg); task && task->status == "open") return task;
  if (storage::content_words(arg).size() > 2) {
    auto found = find_open_task(store, arg);
    if (auto* task = std::get_if<storage::Task>(&found)) return std::move(*task);
  }
  return std::nullopt;
}

std::vector<std::string> their_turns(const WorkHands& hands) {
  if (!hands.store || !hands.session_id) return {};
  return user_turns_of(*hands.store, hands.session_id());
}

your_voice::WrittenPiece written(const task_help::Piece& piece) {
  your_voice::WrittenPiece w{piece.title, piece.body, piece.kind, your_voice::notepad_channel(), std::nullopt};
  if (piece.voice && piece.voice->matched)
    w.voice = your_voice::PieceVoice{true, static_cast<uint8_t>(std::clamp(piece.voice->percent, 0, 100))};
  return w;
}

Result<std::string> save_piece(const task_help::Piece& piece, const storage::Storage& store, std::string_view origin) {
  return your_voice::save_piece(written(piece), store, origin);
}

std::string voice_note(const task_help::Piece& piece, const storage::Storage* store) {
  return your_voice::piece_note(written(piece), store);
}

namespace {

// The card carries the piece's match as its note in the Notepad does, so
// the card shows how much the piece sounds like the user.
task_help::TaskHelp piece_card(const task_help::Piece& piece, const storage::Storage* store) {
  task_help::TaskHelp card;
  card.action = "Note";
  card.headline = piece.title;
  card.list_kind = "messages";
  card.drafts.push_back(task_help::Suggestion{piece.body, "", ""});
  const auto w = written(piece);
  if (w.voice && w.voice->percent) {
    if (store) card.voice = your_voice::voice_match(*store, w.channel, {w.voice->percent});
    else card.voice = storage::VoiceMatch{.scores = {std::optional<int>(*w.voice->percent)}};
  }
  return card;
}

}  // namespace

void show_piece(const WorkHands& hands, const task_help::Piece& piece) {
  hands.show_sticky(piece_card(piece, hands.store.get()));
  remember_card(piece.title + "\n" + piece.body);
}

void deliver_piece(const WorkHands& hands, const task_help::Piece& piece, const std::optional<PieceTarget>& target) {
  const std::string title = quote_title(piece.title);
  const std::string voice = voice_note(piece, hands.store.get());
  if (!hands.conversation_active()) {
    show_piece(hands, piece);
    if (hands.emit)
      notch::notify(*hands.emit, "info", piece.title,
                    target ? "Written and saved to your Notepad. Not typed in, since Ask Nimbo was closed."
                           : "Written and saved to your Notepad.");
    voice_log(fmt::format("[agent] {} was ready after the conversation ended: on screen, in the Notepad, and in the "
                          "notch{}",
                          vlog::content(title), target ? "; not typed, since the conversation was closed" : ""));
    return;
  }
  if (!target) {
    show_piece(hands, piece);
    if (!hands.inject_message(fmt::format("{} is written{}. It's on screen and saved to your Notepad.", title, voice)))
      voice_log("[agent] the piece was ready after the conversation ended; it is in the Notepad");
    return;
  }
  // A reading under way may name the app to type into.
  await_screen_reading(hands.sleep);
  const auto seen = LAST_READING_APP.get();
  const std::optional<std::string> app = fresh(seen, wall_now(), kAppFreshS);
  const std::string label = app.value_or("that app");
  std::string line;
  std::optional<std::string> outcome;
  if (auto ok = hands.check_typing(target->conversation, piece.body, app.value_or("the app in front")); !ok) {
    voice_log(fmt::format("[agent] the piece was not typed in: {}", ok.error()));
    outcome = fmt::format("I didn't type it into {}, since I wasn't sure you wanted that.", label);
  } else {
    TYPED_SINCE_READING.store(true, std::memory_order_release);
    auto typed = hands.type_piece(app, piece.title.empty() ? std::nullopt : std::optional(piece.title), piece.body,
                                  target->choice);
    if (!typed) {
      voice_log(fmt::format("[agent] the piece was not typed in: {}", screen_look::typing_outcome_text(typed.error())));
      outcome = screen_look::typing_outcome_reply(typed.error(), label);
      if (box_has_text(typed.error())) {
        hands.replace_article_question(seen ? seen->text : std::string(), piece.title, piece.body);
        if (auto replaced = hands.replace_article()) {
          line = *replaced;
        } else {
          show_piece(hands, piece);
          line = fmt::format("{} is written and saved to your Notepad, but it isn't in the article: {}", title,
                             replaced.error());
        }
        outcome.reset();
      }
    } else {
      const size_t words = word_count(piece.body);
      voice_log(fmt::format("[agent] typed the piece into {} ({} words), not posted; title: {}",
                            typed->body.box.value_or(typed->body.app), words, title_debug(*typed)));
      line = fmt::format("Typed {} into {}{}. A copy is in your Notepad.", title, label, voice);
      if (typed->title_box) line += " The title is in the title box.";
      else if (typed->title_message) line += " " + *typed->title_message;
    }
  }
  if (outcome) {
    show_piece(hands, piece);
    line = fmt::format("{} is written{}. It's on screen and saved to your Notepad. {}", title, voice, *outcome);
  }
  if (!hands.inject_agent_message(line))
    voice_log(fmt::format("[agent] could not say how the typing went: {}", vlog::content(line)));
}

void write_piece_job(const WorkHands& hands, std::string_view request, std::string_view loop_arg,
                     const std::optional<PieceTarget>& target, std::optional<InFlight> record) {
  std::optional<storage::Task> loop;
  if (hands.store) loop = loop_for_piece(*hands.store, loop_arg);
  const auto turns = their_turns(hands);
  voice_log(fmt::format("[agent] writing the piece ({} of their turns, loop: {})", turns.size(),
                        loop ? fmt::format("Some({})", vlog::content(text::quoted(loop->description))) : "None"));
  auto piece = hands.write_piece(request, turns, loop);
  if (!piece && piece.error() == "not a writing request") {
    voice_log("[agent] write_piece: not a writing request, nothing written");
    tell(hands,
         "I didn't write anything new, since that wasn't a request for new writing. If you want an earlier piece "
         "back, I can type the copy saved in your Notepad.");
  } else if (!piece) {
    voice_log(fmt::format("[agent] write_piece failed: {}", piece.error()));
    tell(hands, "I couldn't write that just now. Ask me again in a moment.");
  } else {
    // The Notepad copy comes first, so a piece nobody hears of is still kept.
    if (hands.store)
      if (auto saved = save_piece(*piece, *hands.store, "spoken"); !saved)
        voice_log(fmt::format("[agent] the piece was not saved: {}", saved.error()));
    voice_log(fmt::format("[agent] wrote {} ({} words)", vlog::content(quote_title(piece->title)),
                          word_count(piece->body)));
    deliver_piece(hands, *piece, target);
  }
  finish(record);
}

void start_write_piece(WorkHands hands, std::string request, std::string loop_arg, std::optional<PieceTarget> target,
                       std::optional<InFlight> record) {
  std::thread([hands = std::move(hands), request = std::move(request), loop_arg = std::move(loop_arg),
               target = std::move(target), record = std::move(record)]() mutable {
    write_piece_job(hands, request, loop_arg, target, std::move(record));
  }).detach();
}

// ---- Help cards and post drafts ----

std::string card_text(const task_help::TaskHelp& card) {
  std::string out;
  if (auto h = text::trim(card.headline); !h.empty()) out += h + "\n";
  if (auto i = text::trim(card.intro); !i.empty()) out += i + "\n";
  if (!card.drafts.empty()) {
    if (auto label = text::trim(card.drafts_label); !label.empty()) out += label + ":\n";
    const bool numbered = card.list_kind == "steps" || card.list_kind == "messages";
    for (size_t n = 0; n < card.drafts.size(); ++n) {
      const auto& d = card.drafts[n];
      out += numbered ? fmt::format("{}.", n + 1) : std::string("-");
      out.append(" ").append(text::trim(d.text));
      if (auto body = text::trim(d.body); !body.empty()) out += ": " + body;
      out += "\n";
    }
  }
  return out;
}

std::optional<std::string> card_on_screen(int64_t now_ms) {
  auto card = CARD_ON_SCREEN.get();
  if (!card || now_ms - card->recorded_at >= kCardFreshMs) return std::nullopt;
  return card->text;
}

void help_me_with_job(const WorkHands& hands, std::string_view loop_arg, std::string_view request,
                      std::optional<InFlight> record) {
  std::optional<storage::Task> loop;
  if (hands.store) {
    auto found = find_open_task(*hands.store, loop_arg);
    if (auto* task = std::get_if<storage::Task>(&found)) loop = std::move(*task);
    else loop = open_task_mentioned_in(*hands.store, request);
  }
  Result<task_help::TaskHelp> card = fail("no card");
  if (loop) {
    voice_log(fmt::format("[agent] help anchored on open loop: {}", vlog::content(loop->description)));
    card = hands.help_for_task(loop->id, request);
  } else {
    card = hands.help_for_request(request);
  }
  if (!card) {
    voice_log(fmt::format("[agent] help_me_with failed: {}", card.error()));
    tell(hands, "I couldn't put a plan together for that just now.");
    finish(record);
    return;
  }
  hands.show_sticky(*card);
  remember_card(card_text(*card));
  const std::string headline = text::trim(card->headline);
  bool noted = false;
  if (hands.store && asks_for_note(request) && !card->drafts.empty()) {
    std::string body;
    for (const auto& d : card->drafts) body += (body.empty() ? "" : "\n\n") + d.text;
    if (storage::insert_nimbo_note(*hands.store, headline.empty() ? "Note" : headline, body, "spoken", std::nullopt)) {
      noted = true;
      voice_log("[agent] the request asked for a note -- saved the draft to the Notepad as well");
    }
  }
  std::string line;
  if (card->drafts.empty() && card->knows.empty())
    line = fmt::format("I looked into it, but nothing in what I've seen helps with that. {}", headline);
  else if (noted) line = fmt::format("It's saved to your Notepad and on screen. {}", headline);
  else if (headline.empty())
    line = fmt::format("The plan is on screen: {} {}.", card->drafts.size(), card->drafts_label);
  else line = fmt::format("The plan is on screen. {}", headline);
  tell(hands, line);
  finish(record);
}

void start_help_me_with(WorkHands hands, std::string loop_arg, std::string request, std::optional<InFlight> record) {
  std::thread([hands = std::move(hands), loop_arg = std::move(loop_arg), request = std::move(request),
               record = std::move(record)]() mutable {
    help_me_with_job(hands, loop_arg, request, std::move(record));
  }).detach();
}

void draft_x_post_job(const WorkHands& hands, const PostAsk& ask, std::optional<InFlight> record) {
  auto drafting = hands.draft_post(ask.topic, ask.platform, ask.thread, ask.skills, wall_now());
  std::string line;
  if (!drafting) {
    voice_log(fmt::format("[agent] drafting failed: {}", drafting.error()));
    line = "I couldn't draft that just now. Please ask me again.";
  } else {
    emit_event(hands, "drafts-ready", drafts::drafting_json(*drafting));
    std::string first;
    if (!drafting->drafts.empty())
      for (const auto& part : drafting->drafts.front().parts) first += (first.empty() ? "" : " ") + part;
    line = "Three drafts are ready in Studio, under Write a post. The first one: " + first;
  }
  tell(hands, line);
  finish(record);
}

void start_draft_x_post(WorkHands hands, PostAsk ask, std::optional<InFlight> record) {
  std::thread([hands = std::move(hands), ask = std::move(ask), record = std::move(record)]() mutable {
    draft_x_post_job(hands, ask, std::move(record));
  }).detach();
}

}  // namespace agent
