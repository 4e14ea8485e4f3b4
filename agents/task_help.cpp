// Help cards for one open loop or a spoken request, and finished pieces of
// writing: the material gathered from the loop, its conversation, the
// person, related memory and the user's own procedures and voice, one model
// call, and the answer read into a card or a piece.
#include "agents/task_help.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/clock.h"
#include "core/lines.h"
#include "core/json.h"
#include "core/log.h"
#include "core/quoted.h"
#include "core/text.h"
#include "memory/procedural/procedural.h"
#include "memory/prompt_blocks.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace task_help {

namespace {

constexpr size_t kThreadMessages = 14;
constexpr size_t kRelatedHits = 5;
constexpr size_t kRelatedChars = 900;
constexpr size_t kMessageChars = 400;
constexpr size_t kQuoteChars = 160;
constexpr size_t kProcedures = 4;
constexpr std::string_view kSurface = "draft";

constexpr std::string_view kEngineeringPrompt =
    "You are helping a working engineer start something they wrote down and have not begun. You get the open loop "
    "in their words, what was actually said, and material from their own history: messages, documents, pages and "
    "notes they read or wrote.\n\n"
    "Do two jobs, in this order.\n\n"
    "1. KNOWS: the facts the material actually holds about this piece of work: a decision already made, a name, a "
    "number, a constraint, a link, who asked for it and when. Each fact says in `why` where it came from, quoting "
    "the message, page or document. Only facts that are present in the material; an empty list when there are "
    "none. Never restate the task itself as a fact.\n\n"
    "2. STEPS or POINTS: two to five concrete ways to start, in their engineering vocabulary. Use your general "
    "knowledge of how such software is built for HOW to do each move, but the material alone for what is true "
    "about their project: its code, its stack, its people, its decisions. Never generic project-management advice: "
    "no \"define the scope\", no \"set up a meeting\", no \"break it into tasks\". Each item: `title` names the "
    "move, `body` says how in one sentence, `why` says what makes this approach worth taking.\n\n"
    "Honesty: never invent facts about their project. Proposing an approach is fine, asserting they already chose "
    "it is not. When the material says too little to help, say so in `headline` and return empty lists.\n\n"
    "Formatting: one item per array entry, never several run together. No numbering or bullets inside a title. "
    "`title` is a few words, `body` one sentence or empty. Use `steps` when the order matters and `points` "
    "otherwise, and leave the other empty. `intro` is one line leading into the list, or empty. `headline` is one "
    "short line: the point.\n\n"
    "Reply with one JSON object and nothing else:\n"
    "{\"headline\": \"<one short line: the point>\", \"intro\": \"<one line leading into the list, or empty>\", "
    "\"knows\": [{\"text\": \"<the fact>\", \"why\": \"<where it came from>\"}], \"steps\": [{\"title\": \"<a few "
    "words>\", \"body\": \"<one sentence>\", \"why\": \"<what makes it worth taking>\"}], \"points\": [{\"title\": "
    "\"<a few words>\", \"body\": \"<one sentence>\", \"why\": \"<what makes it worth taking>\"}]}";

constexpr std::string_view kReplyPrompt =
    "You are helping someone answer a message they owe a reply to, or chase a person they are waiting on.\n\n"
    "Do two jobs.\n\n"
    "1. KNOWS: facts from the material the reader may have forgotten: the thing they chase already arrived, they "
    "already answered, a deadline was named, someone else took it on. Each quotes in `why` the message it came "
    "from. Never restate the task, never summarise the conversation.\n\n"
    "2. DRAFTS: one to three messages the reader could actually send, in their own voice as observed in the "
    "conversation, in the thread's language (Hinglish when the thread is). Short like a chat message; no greetings "
    "or sign-offs unless the thread uses them. Each draft is one message in its own array entry.\n\n"
    "Never invent a fact, a name, a date or a commitment. When you cannot help, say why in `headline` and return "
    "empty lists.\n\n"
    "Reply with one JSON object and nothing else:\n"
    "{\"headline\": \"<one short line on where this stands>\", \"knows\": [{\"text\": \"<the fact>\", \"why\": "
    "\"<the message it came from>\"}], \"drafts\": [{\"text\": \"<the message to send>\", \"why\": \"<why send "
    "this one>\"}]}";

constexpr std::string_view kRequestPrompt =
    "You are helping someone with something they just asked for out loud: a message to draft, a piece of work to "
    "plan, a thing to get started on. You get their request in their words and material from their own history.\n\n"
    "Do two jobs, in this order.\n\n"
    "1. KNOWS: the facts the material actually holds that bear on the request, each saying in `why` where it came "
    "from. Only facts present in the material; an empty list when there are none. Never restate the request.\n\n"
    "2. THE HELP: when they asked for a message, one to three messages they could actually send in `drafts`, in "
    "their own voice, short, each one message in its own entry. When they asked for a plan, a start or ways to do "
    "something, two to six concrete moves in `steps` (when the order matters) or `points` (when it does not), each "
    "with `title` naming the move, `body` saying how in one sentence and `why` saying why this one.\n\n"
    "Honesty: never invent facts about them, their work or their people. Proposing an approach is fine, asserting "
    "they already chose it is not. When the material says too little, say so in `headline` and return empty "
    "lists.\n\n"
    "Formatting: one item per array entry, never several run together. No numbering or bullets inside a title. "
    "`title` is a few words, `body` one sentence or empty. Fill only the list that fits and leave the others "
    "empty. `intro` is one line leading into the list, or empty.\n\n"
    "Reply with one JSON object and nothing else:\n"
    "{\"headline\": \"<one short line: the point>\", \"intro\": \"<one line leading into the list, or empty>\", "
    "\"knows\": [{\"text\": \"<the fact>\", \"why\": \"<where it came from>\"}], \"steps\": [{\"title\": \"<a few "
    "words>\", \"body\": \"<one sentence>\", \"why\": \"<why this one>\"}], \"points\": [{\"title\": \"<a few "
    "words>\", \"body\": \"<one sentence>\", \"why\": \"<why this one>\"}], \"drafts\": [{\"text\": \"<the message "
    "to send>\", \"why\": \"<why this one>\"}]}";

constexpr std::string_view kPiecePrompt =
    "You are writing a finished piece for someone who just asked for it out loud: a video script, a post, an "
    "email, a speech, a report, a document, a bio.\n\n"
    "Rules, in order:\n"
    "- First decide whether THE REQUEST asks for new writing at all. It does not when they want earlier writing "
    "brought back, restored, typed again or put back, something undone, explained or answered, an apology or a "
    "reply to them, or just conversation. Then answer {\"kind\": \"none\", \"title\": \"\", \"text\": \"\"}.\n"
    "- Otherwise write the whole piece, ready to use. Not a plan, not ways to start, not an outline of what it "
    "could say: the actual words. Follow every instruction they gave: structure, order, lines they dictated word "
    "for word, names, the number of parts. Every part they spelled out is there, in their order, and none is "
    "added.\n"
    "- Facts about them, their product and their work come only from the material below. The subject itself you "
    "write from expert knowledge, at the reader's depth: for a technical subject, name the mechanisms and failure "
    "modes precisely, say how each happens and what it costs, give a concrete example of each and what to do about "
    "it. No filler, no motivational endings. When what they asked Nimbo to do says how deep or how technical to "
    "go, that comes first.\n"
    "- Their voice: write the way the writing under HOW THEY WRITE is written when it shows their own writing; "
    "otherwise plain words.\n"
    "- A script gives the spoken lines, with one short line in square brackets under each part saying what is on "
    "screen.\n"
    "- Formatting in Markdown: an article, report or document gets a few \"## \" headings, bold on a few key "
    "phrases, short paragraphs, and \"- \" bullets or \"1. \" steps where a list helps, and no title line (the "
    "title is its own field). A post, email, message, bio or script stays plain unless they asked otherwise. Their "
    "standing formatting instructions come first.\n"
    "- Also name the kind (article, post, email, script, speech, report, document, bio or other), where it goes "
    "(x, linkedin, email, or empty) and, for an email, who it is to.\n\n"
    "Reply with one JSON object and nothing else:\n"
    "{\"title\": \"<a few words naming the piece>\", \"kind\": \"<kind>\", \"goes_to\": \"<x | linkedin | email | "
    "empty>\", \"to\": \"<who an email is to, or empty>\", \"text\": \"<the whole piece>\"}";

std::mutex hooks_mutex;
VoiceHooks voice_hooks;
Search search_hook;

VoiceHooks hooks() {
  std::lock_guard lock(hooks_mutex);
  return voice_hooks;
}

std::string with_rule(std::string_view prompt) { return fmt::format("{}\n\n{}", prompt, prompt_rules::kNoDash); }

// The text of the first five hits of the memory search.
std::vector<std::string> related(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                 std::string_view query) {
  Search search;
  {
    std::lock_guard lock(hooks_mutex);
    search = search_hook;
  }
  std::vector<std::string> out;
  if (!search) return out;
  for (auto& e : search(store, vectors, query, vclock::get().now_ms())) {
    if (out.size() == kRelatedHits) break;
    out.push_back(std::move(e.content));
  }
  return out;
}

std::string related_block(const std::vector<std::string>& hits) {
  if (hits.empty()) return "";
  std::string out = "\nRELATED MATERIAL FROM THEIR OWN HISTORY:\n";
  for (const auto& h : hits) out += fmt::format("---\n{}\n", text::first_chars(h, kRelatedChars));
  return out;
}

std::string procedures(const storage::Storage& store, std::string_view query, const procedural::RankFilter& filter) {
  return procedural::block_for_task_help(store, query, filter, kProcedures, kSurface);
}

std::string style_block(const storage::Storage& store, const VoiceContext& context) {
  auto h = hooks();
  return h.style_block ? h.style_block(store, context) : std::string();
}

std::string unreadable(std::string_view answer) {
  return fmt::format("could not read the model's answer: {}", text::quoted(answer));
}

bool reply_words(std::string_view request) {
  const std::string lower = text::to_lower(request);
  for (std::string_view w : {"draft", "reply", "message", "write to", "email"})
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// The drafts in the voice's rank order (the first remaining draft of each
// ranked text moves up, the rest keep their order), recorded as offered
// takes, with the writing rules and each draft's measure.
void rank_drafts(const storage::Storage& store, const VoiceContext& context, TaskHelp& card) {
  auto h = hooks();
  std::vector<std::string> texts;
  for (const auto& d : card.drafts) texts.push_back(d.text);
  std::vector<RankedText> ranked;
  if (h.rank) ranked = h.rank(store, context, texts);
  else
    for (const auto& t : texts) ranked.push_back({t, std::nullopt});
  std::vector<Suggestion> rest = std::move(card.drafts), front;
  std::vector<std::optional<int>> measures;
  for (const auto& r : ranked) {
    auto it = std::find_if(rest.begin(), rest.end(), [&](const Suggestion& s) { return s.text == r.text; });
    if (it == rest.end()) continue;
    front.push_back(std::move(*it));
    measures.push_back(r.percent);
    rest.erase(it);
  }
  for (auto& s : rest) {
    front.push_back(std::move(s));
    measures.push_back(std::nullopt);
  }
  card.drafts = std::move(front);
  if (h.offer_takes) h.offer_takes(store, "reply_card", context, ranked);
  card.voice = h.rules_block ? h.rules_block(store, context, measures) : std::nullopt;
}

std::string speaker(const storage::Message& m) {
  if (m.direction == "outgoing") return "You";
  return m.sender ? *m.sender : "Them";
}

}  // namespace

VoiceContext VoiceContext::make(std::string_view app, std::string_view thread, bool long_form) {
  return {text::trim(app), text::trim(thread), long_form};
}

void set_voice_hooks(VoiceHooks h) {
  std::lock_guard lock(hooks_mutex);
  voice_hooks = std::move(h);
}

void set_search(Search search) {
  std::lock_guard lock(hooks_mutex);
  search_hook = std::move(search);
}

Result<TaskHelp> help_for_task(const storage::Storage& store, const vector_store::VectorStore& vectors,
                               std::string_view task_id, std::string_view request) {
  auto task = storage::get_task(store, task_id);
  if (!task) return fail("task not found");
  std::string action = "Help me start";
  if (task->kind == "followup") action = "Draft a nudge";
  else if (task->kind == "reply" || task->also_needs_reply) action = "Draft a reply";
  const bool reply_mode = action != "Help me start";

  std::vector<storage::Message> messages;
  if (task->source_window_title) {
    if (auto thread = storage::known_thread(store, task->source_app_name, *task->source_window_title)) {
      if (auto all = storage::get_conversation_messages(store, thread->id)) messages = std::move(*all);
    }
    if (messages.size() > kThreadMessages) messages.erase(messages.begin(), messages.end() - kThreadMessages);
  }
  std::optional<std::string> person;
  std::string person_context;
  const std::string contact = text::trim(task->contact.value_or(""));
  if (text::char_count(contact) >= 2) {
    person = storage::find_person_by_name(store, contact);
    if (person) person_context = storage::people_context_for(store, *person).value_or("");
  }
  std::string working_on;
  for (const auto& w : storage::artifact_work_for_open_tasks(store))
    if (w.task_id == task->id) {
      working_on = fmt::format("\"{}\" in {}", w.artifact, w.tool);
      break;
    }
  const std::string query = fmt::format("{} {}", task->description, task->source_snippet);
  const std::vector<std::string> hits = reply_mode ? std::vector<std::string>{} : related(store, vectors, query);

  std::string user = fmt::format("THE OPEN LOOP: {}\n", task->description);
  if (auto said = text::trim(task->source_snippet); !said.empty())
    user += fmt::format("WHAT WAS ACTUALLY SAID: \"{}\"\n", said);
  if (!contact.empty()) user += fmt::format("WITH: {}\n", task->contact.value_or(""));
  if (auto deadline = task->deadline_label.value_or(""); !text::trim(deadline).empty())
    user += fmt::format("DEADLINE MENTIONED: {}\n", deadline);
  if (!text::trim(person_context).empty()) user += fmt::format("\nWHAT NIMBO KNOWS ABOUT THIS PERSON: {}\n", person_context);
  if (!working_on.empty()) user += fmt::format("\nTHE READER HAS BEEN WORKING ON: {}\n", working_on);
  user += related_block(hits);
  if (!messages.empty()) {
    user += "\nRECENT CONVERSATION (oldest first):\n";
    for (const auto& m : messages) {
      const std::string said = text::first_chars(m.text, kMessageChars);
      const std::string quote = text::trim(m.reply_to_text.value_or(""));
      if (!quote.empty())
        user += fmt::format("[{}] (replying to: \"{}\") {}\n", speaker(m), text::first_chars(quote, kQuoteChars), said);
      else
        user += fmt::format("[{}] {}\n", speaker(m), said);
    }
  }
  if (auto asked = text::trim(request); !asked.empty())
    user = fmt::format(
        "WHAT THEY JUST ASKED FOR, IN THEIR WORDS (follow every detail of it; the loop below is only the "
        "background): {}\n\n{}",
        asked, user);
  procedural::RankFilter filter;
  if (!task->source_app_name.empty()) filter.app = task->source_app_name;
  filter.person_id = person;
  filter.kinds = reply_mode ? std::vector<std::string>{"style", "preference"}
                            : std::vector<std::string>{"workflow", "preference", "routine"};
  if (auto block = procedures(store, query, filter); !block.empty()) user += "\n" + block;
  const VoiceContext context = VoiceContext::make(task->source_app_name, task->source_window_title.value_or(""));
  if (reply_mode)
    if (auto style = style_block(store, context); !style.empty()) user += "\n" + style;

  const std::string answer =
      TRY(openai::generate_json(with_rule(reply_mode ? kReplyPrompt : kEngineeringPrompt), user, "task_help"));
  auto card = read_card(answer, task->id, action, reply_mode);
  if (!card) return fail("{}", unreadable(answer));
  if (reply_mode && !card->drafts.empty()) rank_drafts(store, context, *card);
  return std::move(*card);
}

Result<TaskHelp> help_for_request(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                  std::string_view request) {
  const std::string asked = text::trim(request);
  if (asked.empty()) return fail("nothing was asked");
  std::string user = fmt::format("THE REQUEST, IN THEIR WORDS: {}\n", asked);
  if (auto about = profile::about_user_block(store); !about.empty()) user += "\n" + about;
  user += related_block(related(store, vectors, asked));
  if (auto block = procedures(store, asked, {}); !block.empty()) user += "\n" + block;
  const std::string answer = TRY(openai::generate_json(with_rule(kRequestPrompt), user, "task_help"));
  auto card = read_card(answer, "", "Help me", reply_words(asked));
  if (!card) return fail("{}", unreadable(answer));
  card->drafts_label = card->list_kind == "messages" ? "drafts you could send" : "ways to do it";
  return std::move(*card);
}

Result<PieceAnswer> read_piece(std::string_view answer) {
  auto object = jsonx::braced_object(answer);
  if (!object || !object->is_object()) return fail("{}", unreadable(answer));
  auto member = [&](const char* key) { return text::trim(jsonx::string_member(*object, key).value_or("")); };
  PieceAnswer piece;
  piece.kind = text::to_lower(member("kind"));
  if (piece.kind == "none") return fail("not a writing request");
  auto body = jsonx::string_member(*object, "text");
  if (!body || text::trim(*body).empty()) return fail("{}", unreadable(answer));
  piece.text = std::move(*body);
  piece.title = member("title");
  if (piece.title.empty()) piece.title = "Draft";
  if (piece.kind.empty()) piece.kind = "other";
  piece.goes_to = member("goes_to");
  piece.to = member("to");
  return piece;
}

VoiceContext destination(const PieceAnswer& answer) {
  const std::string where = text::to_lower(answer.goes_to);
  if (where == "linkedin") return VoiceContext::make("LinkedIn", "", true);
  if (where == "email") return VoiceContext::make("Gmail", answer.to, true);
  if (where == "x") return VoiceContext::make("X", "", true);
  return VoiceContext::make("Notepad", "", true);
}

Result<Piece> write_piece(const storage::Storage& store, const vector_store::VectorStore& vectors,
                          std::string_view request, const std::vector<std::string>& turns,
                          const std::optional<storage::Task>& loop) {
  const std::string asked = text::trim(request);
  if (asked.empty()) return fail("nothing was asked");
  const std::string loop_text = loop ? text::trim(loop->description) : std::string();
  const auto hits = related(store, vectors, loop ? fmt::format("{} {}", asked, loop->description) : asked);
  std::string user = fmt::format("THE REQUEST: {}\n", asked);
  std::string said;
  for (const auto& t : turns)
    if (auto turn = text::trim(t); !turn.empty()) said += fmt::format("- {}\n", turn);
  if (!said.empty())
    user += "\nWHAT THEY SAID IN THIS CONVERSATION, IN THEIR WORDS (oldest first; every detail counts):\n" + said;
  if (!loop_text.empty()) user += fmt::format("\nTHE OPEN LOOP IT BELONGS TO: {}\n", loop_text);
  if (auto about = profile::about_user_block(store); !about.empty()) user += "\n" + about;
  user += related_block(hits);
  if (auto block = procedures(store, asked, {}); !block.empty()) user += "\n" + block;
  if (auto asks = profile::instructions_block(store); !text::trim(asks).empty()) user += "\n" + asks;
  if (auto style = style_block(store, VoiceContext::make("Notepad", "", true)); !style.empty()) user += "\n" + style;

  const std::string answer = TRY(openai::generate_json(with_rule(kPiecePrompt), user, "voice_write"));
  const PieceAnswer read = TRY(read_piece(answer));
  const VoiceContext where = destination(read);
  auto h = hooks();
  Piece piece = h.general_style_note ? h.general_style_note(store, read.title, read.text, read.kind, where)
                                     : Piece{read.title, read.text, std::nullopt, read.kind, where.app};
  const std::string score =
      piece.voice && piece.voice->matched ? fmt::format("{}%", piece.voice->percent) : std::string("not measured");
  vlog::info("voice", "piece \"{}\" ({}) for {}: sounds like them {}", vlog::content(piece.title), piece.kind,
             where.app, score);
  return piece;
}

your_voice::OwnWritingPool own_writing_pool(const storage::Storage& store) { return storage::own_writing_pool(store); }

}  // namespace task_help
