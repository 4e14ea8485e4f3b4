// Ranking takes, rewriting a message in the user's manner, the style block
// of drafting prompts and the voice match of offered takes.
#include "writing/your_voice.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "google/actions.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/storage.h"
#include "storage/writing/writing.h"
#include "writing/your_voice_samples.h"
#include "writing/your_voice_score.h"

namespace your_voice {
namespace {

constexpr const char* kRewriteInstruction =
    "You rewrite a message (a chat or an email) that Nimbo, an assistant, is about to type for the person you are "
    "writing as, so that it reads as if they typed it themselves.\n\n"
    "You are given what they asked for, the message Nimbo wrote, and real messages they sent before.\n"
    "- Keep every fact, name, date, time, number, link and @mention of Nimbo's message exactly. Add nothing new, "
    "drop nothing they asked to say.\n"
    "- Write it the way their real messages are written: the same language and script with this person (Hinglish "
    "stays Hinglish in Latin letters), their usual length, their casing, their punctuation, their emoji or none, how "
    "they open and close or that they do not.\n"
    "- No greeting, sign-off, apology, thanks or filler their messages do not use.\n"
    "- If they said the exact words to type (dictated them), return those words unchanged and set verbatim true.\n\n"
    "Return JSON only: {\"verbatim\": false, \"takes\": [\"<take 1>\", \"<take 2>\", \"<take 3>\"]}, three different "
    "takes of the same message.";

constexpr size_t kMaxTakes = 4;
constexpr size_t kErrorChars = 160;
constexpr size_t kPieceChars = 600;

bool voice_off(const storage::Storage& store) { return store.get_int_setting("your_voice_on", 1) == 0; }

std::string percent_text(const Percent& p, std::string_view unit) {
  return p ? fmt::format("{}{}", *p, unit) : std::string("?");
}

// A percent as the sort and the best-take rule count it.
int rank_of(const Percent& p) { return p ? *p : 0; }

std::string on_one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += " / ";
    else out += c;
  }
  return out;
}

std::string in_quotes(std::string_view s) { return fmt::format("\"{}\"", s); }

std::string never_line(std::string_view verb, const std::vector<std::string>& phrases) {
  std::string list;
  for (const auto& p : phrases) list += (list.empty() ? "" : ", ") + in_quotes(p);
  return fmt::format("NEVER WRITE THESE, they do not {} like this: {}.\n", verb, list);
}

std::string bullet_lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += "- " + on_one_line(i) + "\n";
  return out;
}

// The words of a message a take must keep: numbers, links and @-mentions,
// without the punctuation around them, lowercased.
std::vector<std::string> words_to_keep(std::string_view message) {
  std::vector<std::string> out;
  for (std::string_view rest = message; auto word = actions::first_detail_word(rest);) {
    out.push_back(text::to_lower(*word));
    rest.remove_prefix(static_cast<size_t>(word->data() + word->size() - rest.data()));
  }
  return out;
}

bool keeps_all(std::string_view take, const std::vector<std::string>& keep) {
  const std::string lower = text::to_lower(take);
  return std::all_of(keep.begin(), keep.end(),
                     [&](const std::string& w) { return lower.find(w) != std::string::npos; });
}

std::string message_block(const storage::Storage& store, const WritingContext& target) {
  const auto [chat, elsewhere] = thread_samples(store, target, 8);
  const auto rules = storage::voice_lessons_of_kind(store, "rule", target.app, target.thread, 6);
  const auto phrases = stock_phrases(store, target, writing_samples(store, target));
  std::string out;
  if (!chat.empty() || !elsewhere.empty()) {
    out += "HOW THEY WRITE. Write the way these real messages of theirs are written: their length, language and "
           "script, casing, punctuation, emoji, how they open and close. Take the manner only, never their content "
           "or whole sentences.\n";
    if (!chat.empty())
      out += fmt::format("Their own messages in this chat ({}{}):\n", target.app,
                         target.thread.empty() ? "" : ", " + in_quotes(target.thread)) +
             bullet_lines(chat);
    if (!elsewhere.empty())
      out += fmt::format("Their messages elsewhere in {}:\n", target.app.empty() ? "their chats" : target.app) +
             bullet_lines(elsewhere);
  }
  if (!rules.empty()) out += "WHAT THEY CHANGED IN NIMBO'S EARLIER DRAFTS (do it their way):\n" + bullet_lines(rules);
  return out + never_line("talk", phrases);
}

std::string_view group_heading(std::string_view label) {
  if (label == "email") return "Their emails";
  if (label == "post on X") return "Their posts on X";
  if (label == "post on LinkedIn") return "Their posts on LinkedIn";
  return "Their longer messages";
}

std::string piece_block(const storage::Storage& store, const WritingContext& target) {
  const auto pieces = own_pieces(store, target, 8);
  const auto samples = channel_samples(store, target);
  const auto phrases = stock_phrases(store, target, samples.lines);
  const auto rules = storage::voice_rules_for_app(store, target.app, target.thread, 6);
  std::string out;
  if (samples.lines.size() < 5 || pieces.empty()) {
    out += "THEIR OWN WRITING: Nimbo has not seen enough of their longer writing yet. Write in a plain, general style "
           "and do not imitate anyone.\n";
  } else {
    out += "HOW THEY WRITE. Write the piece the way these real pieces of their own writing are written: their "
           "sentence length, language and script, casing, punctuation, how plainly they put things, how they open "
           "and close. Take the manner only, never their content or whole sentences. If the piece goes to one of "
           "these places, write the way they write there.\n";
    std::vector<std::string> labels;
    for (const auto& p : pieces)
      if (std::find(labels.begin(), labels.end(), p.label) == labels.end()) labels.push_back(p.label);
    for (const auto& label : labels) {
      out += fmt::format("{}:\n", group_heading(label));
      for (const auto& p : pieces)
        if (p.label == label) out += "- " + on_one_line(text::trim(text::first_chars(p.text, kPieceChars))) + "\n";
    }
  }
  if (!rules.empty()) out += "WHAT THEY CHANGED IN NIMBO'S EARLIER PIECES (do it their way):\n" + bullet_lines(rules);
  return out + never_line("write", phrases);
}

// The avoid lessons, then the phrases to avoid, three at most, each once.
std::vector<std::string> kept_out(const storage::Storage& store, const WritingContext& target,
                                  const std::vector<std::string>& phrases) {
  std::vector<std::string> out = storage::voice_lessons_of_kind(store, "avoid", target.app, target.thread, 3);
  for (const auto& p : phrases) {
    if (out.size() >= 3) break;
    if (std::none_of(out.begin(), out.end(), [&](const std::string& o) { return text::ascii_iequal(o, p); }))
      out.push_back(p);
  }
  if (out.size() > 3) out.resize(3);
  return out;
}

// Where a piece's model was measured, in words for the user: one place only
// when the user has written there.
std::string piece_where(const storage::Storage& store, const WritingContext& target) {
  const std::string app = text::to_lower(target.app);
  std::string_view place;
  if (app == "x") place = "your posts on X";
  else if (app == "linkedin") place = "your posts on LinkedIn";
  else if (app == "gmail" || app == "outlook") place = "your emails";
  if (!place.empty()) {
    WritingContext here = target;
    here.thread_only = true;
    here.long_form = true;
    if (!own_pieces(store, here, 1).empty()) return std::string(place);
  }
  return "your posts, emails and longer messages";
}

}  // namespace

std::vector<Ranked> rank(const storage::Storage& store, const WritingContext& target,
                         const std::vector<std::string>& takes) {
  std::vector<Ranked> out;
  out.reserve(takes.size());
  if (voice_off(store)) {
    for (const auto& t : takes) out.push_back({t, std::nullopt});
    return out;
  }
  const auto samples = writing_samples(store, target);
  const VoiceModel model = VoiceModel::build(samples);
  const auto phrases = stock_phrases(store, target, samples);
  for (const auto& t : takes) out.push_back({t, match_percent(model, t, phrases)});
  std::stable_sort(out.begin(), out.end(),
                   [](const Ranked& a, const Ranked& b) { return rank_of(a.voice) > rank_of(b.voice); });
  std::string list;
  for (const auto& r : out) list += (list.empty() ? "" : ", ") + percent_text(r.voice, "%");
  vlog::info("voice", "{} take(s) for {}, measured on {} of their messages: {}", out.size(), target.app,
             model.measured_on, list);
  return out;
}

Rewritten rewrite(const storage::Storage& store, const WritingContext& target, std::string_view asked,
                  std::string_view message) {
  if (voice_off(store)) return {std::string(message), std::nullopt, std::nullopt};
  const auto samples = writing_samples(store, target);
  const VoiceModel model = VoiceModel::build(samples);
  const auto phrases = stock_phrases(store, target, samples);
  const Percent m = match_percent(model, message, phrases);
  const Rewritten unchanged{std::string(message), m, m};
  if (model.measured_on < 5) return unchanged;

  const int64_t started = vclock::get().mono_ns();
  const std::string system = fmt::format("{}\n\n{}", kRewriteInstruction, prompt_rules::kNoDash);
  const std::string user = fmt::format("WHAT THEY ASKED FOR:\n{}\n\nTHE MESSAGE NIMBO WROTE:\n{}\n\n{}", asked, message,
                                       style_block(store, target));
  auto reply = openai::generate_json(system, user, "voice_rewrite");
  if (!reply) {
    vlog::info("voice", "rewrite failed: {}", text::first_chars(reply.error(), kErrorChars));
    return unchanged;
  }
  auto answer = json_in_reply(*reply);
  if (!answer || !answer->contains("takes") || !(*answer)["takes"].is_array()) return unchanged;
  if (auto v = answer->find("verbatim"); v != answer->end() && v->is_boolean() && v->get<bool>()) {
    vlog::info("voice", "dictated, typed as said");
    return unchanged;
  }
  std::vector<std::string> takes;
  for (const auto& t : (*answer)["takes"]) {
    if (takes.size() >= kMaxTakes) break;
    if (!t.is_string()) continue;
    std::string take = text::trim(t.get_ref<const std::string&>());
    if (!take.empty()) takes.push_back(std::move(take));
  }
  const auto keep = words_to_keep(message);
  Rewritten best = unchanged;
  for (const auto& take : takes) {
    if (!keeps_all(take, keep)) continue;
    const Percent p = match_percent(model, take, phrases);
    if (p && rank_of(p) > rank_of(best.after)) best = {take, m, p};
  }
  const int64_t ms = (vclock::get().mono_ns() - started) / 1'000'000;
  vlog::info("voice", "{} ms, {} on {} of their messages: sounds like them {}% -> {}%", ms, target.app,
             model.measured_on, percent_text(m, ""), percent_text(best.after, ""));
  return best;
}

std::string style_block(const storage::Storage& store, const WritingContext& target) {
  if (voice_off(store)) return {};
  return target.long_form ? piece_block(store, target) : message_block(store, target);
}

std::optional<VoiceMatch> voice_match(const storage::Storage& store, const WritingContext& target,
                                      const std::vector<Percent>& scores) {
  if (voice_off(store) || std::none_of(scores.begin(), scores.end(), [](const Percent& p) { return p.has_value(); }))
    return std::nullopt;
  VoiceMatch match;
  for (const auto& s : scores) match.scores.push_back(s ? std::optional<int>(*s) : std::nullopt);
  std::vector<std::string> phrases;
  if (target.long_form) {
    const auto samples = channel_samples(store, target);
    match.measured_on = samples.pieces;
    phrases = stock_phrases(store, target, samples.lines);
    match.where = piece_where(store, target);
    for (auto& p : own_pieces(store, target, 3)) match.examples.push_back(std::move(p.text));
    match.learned = storage::voice_rules_for_app(store, target.app, target.thread, 3);
  } else {
    const auto samples = writing_samples(store, target);
    match.measured_on = samples.size();
    phrases = stock_phrases(store, target, samples);
    const auto [chat, elsewhere] = thread_samples(store, target, 3);
    if (!chat.empty()) match.where = fmt::format("your {} messages to {}", target.app, target.thread);
    else if (!target.app.empty() && !elsewhere.empty()) match.where = fmt::format("your {} messages", target.app);
    else match.where = "your recent messages";
    for (const auto* list : {&chat, &elsewhere})
      for (const auto& t : *list)
        if (match.examples.size() < 3) match.examples.push_back(t);
    match.learned = storage::voice_lessons_of_kind(store, "rule", target.app, target.thread, 3);
  }
  match.kept_out = kept_out(store, target, phrases);
  return match;
}

std::optional<std::string> is_on(const storage::Storage& store, std::string_view kind, const WritingContext& target,
                                 std::string_view final_text, Percent final_score, int, std::string_view first,
                                 Percent first_score) {
  if (text::trim(final_text) == text::trim(first)) return std::nullopt;
  return record_draft(store, kind, target.app, target.thread, final_text, final_score, first, first_score);
}

}  // namespace your_voice
