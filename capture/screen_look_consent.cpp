// The model's check that the user's current request asks for an act in
// another app, with its 90-second reply cache, and the sentences that
// explain why an act did not happen.
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/screen_look.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"

namespace screen_look {
namespace {

constexpr int64_t kCacheNs = 90'000'000'000;
constexpr std::string_view kSchema = "Respond with JSON only: {\"allowed\": true|false}";

struct Cached {
  int64_t at_ns;
  uint64_t key;
  std::string reply;
};
std::mutex g_cache_mu;
std::vector<Cached> g_cache;

std::string current_request(std::string_view conversation) {
  std::optional<std::string> last;
  size_t i = 0;
  while (i <= conversation.size()) {
    size_t j = conversation.find('\n', i);
    if (j == std::string_view::npos) j = conversation.size();
    std::string line(conversation.substr(i, j - i));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.starts_with("User")) last = line;
    i = j + 1;
  }
  if (!last) return text::trim(conversation);
  const size_t p = last->find("):");
  return text::trim(p == std::string::npos ? *last : last->substr(p + 2));
}

const std::string kClear = fmt::format(
    "An assistant can empty the text box on the person's screen. Decide from the CURRENT request (the last User "
    "line, read with the conversation before it) whether it asks to remove, delete, clear, erase or empty what is in "
    "that box, or says yes to the assistant offering that; then it is allowed. {}",
    kSchema);
const std::string kPicture = fmt::format(
    "An assistant can make a picture and put it into what the person is writing, at their cursor. It is allowed only "
    "when the CURRENT request (the last User line, read with the conversation before it) asks for a picture, image, "
    "illustration, cover or photo to be added or put in, or says yes to the assistant offering one. Talking about "
    "images, background noise, or words that could not be made out are not a request. {}",
    kSchema);
const std::string kDraw = fmt::format(
    "An assistant can draw a visual explanation over the person's screen: a board or a 3D model. A line marked as a "
    "screen reading is a picture of the screen, never something the person said. It is allowed when the CURRENT "
    "request (the last User line, read with the conversation before it) asks to be shown, taught or walked through "
    "something visually, or how something works: \"show me how it works\", \"explain\", \"visualize\", \"draw\", "
    "\"what does it look like\", \"in 3D\", or a follow-up to an explanation being shown. Asking to reply, write, "
    "type, draft or send a message, to read the screen, to remember something or to do a task is NOT. A clear "
    "request with a slightly misheard name of the thing still counts: the drawing sorts out the name. A stray sound, "
    "a letter or a mishearing is not a request, even while an explanation is shown. A request with no clear thing "
    "to show is not either: the assistant asks out loud which thing and never draws a board of choices. {}",
    kSchema);
const std::string kSend = fmt::format(
    "An assistant typed or will type a message into the person's chat app, and sending cannot be undone. "
    "Screen-reading lines are not something the person said. It is allowed only when the CURRENT request (the last "
    "User line) explicitly says to send now: \"send it\", \"send\", \"post it\", \"send this to the group\", the "
    "Hindi \"bhej do\", or yes to the assistant's own question whether to send. When the person asked to send and "
    "the assistant said it could not, their answer that it is fine (they checked it, it is correct, just send, it "
    "is your draft) still asks to send. Asking to draft, type, write or show a message is NOT a request to send. {}",
    kSchema);
const std::string kTyping = fmt::format(
    "An assistant can type text into the person's apps (a chat's message box, an editor), and typing into someone's "
    "chat unasked is a serious mistake. Screen-reading lines are not something the person said. It is allowed when "
    "the CURRENT request (the last User line, read with the conversation before it) asks to put words into an app: "
    "draft, write, type, put, fill in, reply in the box, dictate to an app, bring back or type again writing the "
    "assistant made before, or answers the assistant's own question whether to type it or add it after what is "
    "there. Asking what is on screen, what someone said, what to reply, for an opinion, or complaining about an "
    "earlier draft is NOT. A request from earlier in the conversation does not count once it was done. {}",
    kSchema);

std::string said(std::string_view conversation) {
  return fmt::format("WHAT WAS SAID (oldest first; the last User line is the current request):\n{}", conversation);
}

constexpr std::string_view kH1 =
    "If they want what is there replaced or updated (\"rewrite it\", \"update the article with this\", \"replace "
    "it\"), call replace_in_place with the new text: it asks them once, keeps a Notepad copy and replaces it. If they "
    "want it added after, call again with add_after: true. If they say to replace, erase, overwrite or override what "
    "is there, call again with replace: true: it takes out what is in the box and types this in its place, at once. "
    "If they say the box is empty, believe them and call again with add_after: true at once (it only adds, nothing "
    "of theirs is removed; owner, 2026-11-05). If it is unclear, ask that one question. Never tell them to clear the "
    "box themselves, and never say it can't be done.";

template <class... F>
struct Over : F... {
  using F::operator()...;
};
template <class... F>
Over(F...) -> Over<F...>;

}  // namespace

Result<std::string> consent_json(std::string_view instruction, std::string_view conversation,
                                 std::string_view user_message, std::string_view subject) {
  vhash::SipHasher13 h;
  h.write_str(instruction);
  h.write_str(current_request(conversation));
  h.write_str(subject);
  const uint64_t key = h.finish();
  {
    std::lock_guard lock(g_cache_mu);
    const int64_t now = vclock::get().mono_ns();
    std::erase_if(g_cache, [&](const Cached& c) { return now - c.at_ns > kCacheNs; });
    for (const auto& c : g_cache)
      if (c.key == key) return c.reply;
  }
  auto reply = TRY(openai::generate_json(instruction, user_message, "type_check"));
  std::lock_guard lock(g_cache_mu);
  g_cache.push_back(Cached{vclock::get().mono_ns(), key, reply});
  return reply;
}

Result<std::optional<std::string>> action_asked(std::string_view system, std::string_view talk,
                                                std::string_view user_message, std::string_view action) {
  return std::optional<std::string>(TRY(consent_json(system, talk, user_message, action)));
}

Allowed allowed_of(std::string_view reply) {
  const size_t a = reply.find('{');
  const size_t b = reply.rfind('}');
  if (a == std::string_view::npos || b == std::string_view::npos || b < a) return Allowed::Unknown;
  auto v = jsonx::parse_strict(reply.substr(a, b - a + 1));
  if (!v || !v->is_object()) return Allowed::Unknown;
  auto it = v->find("allowed");
  if (it == v->end() || !it->is_boolean()) return Allowed::Unknown;
  return it->get<bool>() ? Allowed::Yes : Allowed::No;
}

// A check that could not be made (no answer, or one that is neither yes nor
// no) is no yes: emptying a box, dropping a picture into someone's writing
// or drawing over their screen waits for them to say it again.
Result<void> check_clear(std::string_view conversation) {
  constexpr std::string_view kClearUnconfirmed = "I couldn't confirm they asked for the box to be emptied. Ask them.";
  auto r = consent_json(kClear, conversation, said(conversation), "");
  if (!r) {
    vlog::info("look", "clear check not made ({}); not cleared", text::first_chars(r.error(), 120));
    return fail(std::string(kClearUnconfirmed));
  }
  switch (allowed_of(*r)) {
    case Allowed::Yes: return {};
    case Allowed::No: return fail("They did not ask for the box to be emptied. Ask them.");
    case Allowed::Unknown: break;
  }
  return fail(std::string(kClearUnconfirmed));
}

Result<void> check_picture(std::string_view conversation) {
  if (text::trim(conversation).empty()) return fail("They have not asked for a picture.");
  auto r = consent_json(kPicture, conversation, said(conversation), "");
  if (!r) {
    vlog::info("look", "picture check not made ({}); not put in", text::first_chars(r.error(), 120));
    return fail("I couldn't confirm they asked for a picture. Ask them if they want one.");
  }
  if (allowed_of(*r) == Allowed::Yes) return {};
  return fail("They did not ask for a picture to be put in. Ask them if they want one.");
}

Result<void> check_draw(std::string_view conversation) {
  constexpr std::string_view kD =
      "Not drawn. If they asked to see something but no clear thing was named, ask in one short sentence which thing "
      "they want to see; if you could not make out what they said, ask them to say it again. Never draw choices.";
  if (text::trim(conversation).empty()) return fail(std::string(kD));
  auto r = consent_json(kDraw, conversation, said(conversation), "");
  if (!r) {
    vlog::info("look", "drawing check not made ({}); not drawn", text::first_chars(r.error(), 120));
    return fail("I couldn't confirm they asked to be shown this. Ask them to say it again.");
  }
  if (allowed_of(*r) == Allowed::Yes) return {};
  return fail(std::string(kD));
}

Result<void> check_send(std::string_view conversation) {
  if (text::trim(conversation).empty()) return fail("They have not asked you to send anything.");
  auto r = consent_json(kSend, conversation, said(conversation), "");
  if (!r)
    return fail(
        "Not sent: I couldn't double-check that they said to send it, because my connection is slow right now. It is "
        "typed and waiting in the box. Ask them to say \"send it\" once more, or to press Return.");
  if (allowed_of(*r) == Allowed::Yes) return {};
  return fail("They did not say to send it. It is typed and waiting in the box; they can say \"send it\".");
}

Result<void> check_typing(std::string_view conversation, std::string_view t, std::string_view target) {
  if (text::trim(conversation).empty()) return fail("They have not asked you to type anything. Say it out loud instead.");
  const std::string msg = fmt::format(
      "WHAT WAS SAID (oldest first; the last User line is the current request):\n{}\n\nNIMBO WANTS TO TYPE INTO {}:\n{}",
      conversation, target, text::first_chars(t, 600));
  auto r = consent_json(kTyping, conversation, msg, t);
  constexpr std::string_view kUnconfirmed = "I couldn't confirm they asked for this to be typed. Ask them.";
  // Typing into someone's chat unasked cannot be undone: no answer is no yes.
  if (!r) {
    vlog::info("look", "typing check not made ({}); not typed", text::first_chars(r.error(), 120));
    return fail(std::string(kUnconfirmed));
  }
  switch (allowed_of(*r)) {
    case Allowed::Yes: return {};
    case Allowed::No:
      return fail(
          "They did not ask you to type this. Say your suggestion out loud instead, and type only when they ask you to "
          "put it in the box.");
    case Allowed::Unknown: break;
  }
  return fail(std::string(kUnconfirmed));
}

std::string typing_outcome_text(const TypeOutcome& o) {
  return std::visit(
      Over{
          [](const NothingToType&) -> std::string { return "There is nothing to type."; },
          [](const NoWindow&) -> std::string { return "I couldn't find that app's window."; },
          [](const Refused& r) -> std::string { return r.sentence; },
          [](const NotInFront& n) -> std::string { return fmt::format("I couldn't bring {} to the front.", n.app); },
          [](const PasswordField&) -> std::string {
            return "The cursor is in a password field there; Nimbo never types into one.";
          },
          [](const NoTextBox&) -> std::string { return "There is no text box with the cursor there."; },
          [](const SelectionWouldBeReplaced&) -> std::string {
            return "Some of their text is selected in that box, and typing would replace it. Nothing was typed or "
                   "removed. If they asked to replace everything in the box, call again with replace: true (it "
                   "replaces the whole box); otherwise ask them in one question where the words should go.";
          },
          [](const EarlierTextStillThere&) -> std::string {
            return fmt::format("Nimbo's earlier text is still in that box. Nothing was typed and nothing was removed. {}",
                               kH1);
          },
          [](const BoxHasText&) -> std::string {
            return fmt::format("That box already has text in it. Nothing was typed or removed. {}", kH1);
          },
          [](const NoSuchBox& n) -> std::string {
            return fmt::format(
                "I couldn't find a box called \"{}\" there. Nothing was typed. Say so, and ask them to click into the "
                "box they mean; then type again without a field.",
                n.asked);
          },
          [](const SeveralBoxes& s) -> std::string {
            std::vector<std::string> q;
            for (const auto& n : s.names) q.push_back("\"" + n + "\"");
            return fmt::format("More than one box there could be \"{}\": {}. Nothing was typed. Ask them which one, or "
                               "to click into it.",
                               s.asked, fmt::join(q, ", "));
          },
          [](const NamedBoxHasText& n) -> std::string {
            return fmt::format("The \"{}\" box already has text. Nothing was typed or removed. {}", n.name, kH1);
          },
          [](const CannotFocus& n) -> std::string {
            return fmt::format(
                "I couldn't put the cursor in the \"{0}\" box. Nothing was typed. Say: \"Click into the {0} box and "
                "I'll type it.\" Then type again.",
                n.name);
          },
          [](const WaitingForClick& n) -> std::string {
            return fmt::format(
                "I couldn't put the cursor in the \"{0}\" box myself. Say only: \"Click into the {0} box and I'll "
                "type it.\" It is typed the moment they click there (for {1} seconds), and you are told. Do not call "
                "this again for it.",
                n.name, 25);
          },
          [](const CursorUnknown& n) -> std::string {
            return fmt::format(
                "The \"{}\" box has text and I can't tell where its cursor is. Nothing was typed. Ask them to click "
                "where the words should go, then type again.",
                n.name);
          },
          [](const CouldNotType& n) -> std::string {
            return fmt::format("I couldn't type into {}: click its message box and ask again.", n.app);
          },
          [](const WordsDontShow& n) -> std::string {
            return fmt::format(
                "The keys were pressed but {}'s box does not show the words, so it did not work. Nothing was sent. Say "
                "so plainly, and ask them to click into the box they mean.",
                n.app);
          },
      },
      o);
}

std::string typing_outcome_reply(const TypeOutcome& o, std::string_view app) {
  return std::visit(
      Over{
          [](const NothingToType&) -> std::string { return "There was nothing to type."; },
          [&](const NoWindow&) -> std::string { return fmt::format("I couldn't find {}'s window, so I didn't type it.", app); },
          [](const Refused& r) -> std::string { return r.sentence; },
          [&](const NotInFront&) -> std::string {
            return fmt::format("I couldn't bring {} to the front, so I didn't type it.", app);
          },
          [](const PasswordField&) -> std::string {
            return "The cursor is in a password field there, so I didn't type it.";
          },
          [&](const NoTextBox&) -> std::string {
            return fmt::format("There's no text box with the cursor in {}, so I didn't type it.", app);
          },
          [&](const SelectionWouldBeReplaced&) -> std::string {
            return fmt::format("Some text is selected in {}, and typing would replace it, so I didn't type. Click "
                               "where it should go and ask me again.",
                               app);
          },
          [&](const EarlierTextStillThere&) -> std::string {
            return fmt::format("My earlier text is still in {}'s box, so I didn't type again. Should I add this after "
                               "it, or put it somewhere else?",
                               app);
          },
          [&](const BoxHasText&) -> std::string {
            return fmt::format("{}'s box already has text in it, so I didn't type over it. Should I add this after "
                               "what's there, or put it somewhere else?",
                               app);
          },
          [&](const NoSuchBox& n) -> std::string {
            return fmt::format("I couldn't find the {} box in {}, so I didn't type it. Click into it and ask me again.",
                               n.asked, app);
          },
          [&](const SeveralBoxes& s) -> std::string {
            return fmt::format(
                "I'm not sure which box in {} is the {}, so I didn't type it. Click into it and ask me again.", app,
                s.asked);
          },
          [](const NamedBoxHasText& n) -> std::string {
            return fmt::format("The {} box already has text, so I left it alone and didn't type.", n.name);
          },
          [](const CannotFocus& n) -> std::string { return fmt::format("Click into the {} box and I'll type it.", n.name); },
          [](const WaitingForClick& n) -> std::string {
            return fmt::format("Click into the {} box and I'll type it.", n.name);
          },
          [&](const CursorUnknown&) -> std::string {
            return fmt::format(
                "I can't tell where the cursor is in {}'s box, so I didn't type. Click where it should go and ask me "
                "again.",
                app);
          },
          [&](const CouldNotType&) -> std::string { return fmt::format("I couldn't type into {}.", app); },
          [&](const WordsDontShow&) -> std::string {
            return fmt::format("I tried, but the words don't show in {}'s box. Click into it and ask me again.", app);
          },
      },
      o);
}

}  // namespace screen_look
