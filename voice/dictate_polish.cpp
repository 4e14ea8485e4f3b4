// Dictation polish and recheck: one model call each, a small JSON reply,
// and the cleaning of what comes back.
#include "voice/dictate_polish.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "models/openai.h"
#include "voice/dictate.h"

namespace dictate {

const std::string_view kPolishPrompt =
    "You clean up ONE sentence a person just dictated, right before it is typed into the text box they are in, at "
    "the cursor. You are given how they write, names from their memory, the text in the box before the cursor "
    "(ending with whatever this dictation typed so far) and the text after it.\n"
    "\n"
    "Do:\n"
    "- Fix words the recogniser misheard, using the names list and what the sentence is clearly about. A word that "
    "leaves the sentence broken is usually a sound-alike of the word they said: \"testing dictations period right "
    "now\" is \"testing dictation feature right now\", and a word that sounds like a name on the names list is that "
    "name. Keep every word that is plausible as said; this is their sentence, not yours.\n"
    "- The recogniser already writes punctuation marks. The words \"period\", \"comma\", \"full stop\" and "
    "\"question mark\" are spoken punctuation only where the sentence reads complete without that word; otherwise "
    "they are misheard words.\n"
    "- Drop fillers (um, uh, you know, like as a filler) and false starts.\n"
    "- Self-corrections, in any language: keep only what they settled on and drop the slip and the correction "
    "words (\"5, sorry, 6\", \"Ravi, no wait, Rohan\", \"I mean\", \"actually\", Hindi \"nahi nahi\" and "
    "\"matlab\"): \"I'll call you at 5, sorry, 6\" becomes \"I'll call you at 6\". A correction aimed at what is "
    "already typed (\"sorry, I meant Friday\") is left as said: the read over the whole dictation applies it.\n"
    "- It is inserted at the cursor, between BEFORE and AFTER, and must read as part of that text. When BEFORE ends "
    "mid-sentence (its last mark is not a full stop, question mark or exclamation mark, or it ends with a comma or "
    "a word), the first word is lowercase and carries that sentence on; when BEFORE is empty or ends a sentence, it "
    "starts with a capital. Names and the pronoun I are always capitals.\n"
    "- The recogniser ends a sentence at every pause, so the full stop it wrote may not be a sentence end. End with "
    "a mark only where the sentence really ends: a question mark for a question (can you, what, why, is it), an "
    "exclamation mark only for a clear exclamation, a full stop otherwise. When AFTER carries the same sentence on "
    "(it starts with a lowercase word, or BEFORE was mid-sentence and AFTER finishes it), end with no mark at all.\n"
    "- A word or phrase said twice by a stumble (\"I want I want to\", \"the the\") is typed once.\n"
    "- Punctuate the way they write; keep their tone and length. Do not add words, greetings or sign-offs.\n"
    "- Language and script follow WHERE THEY ARE TYPING. With their own messages under HOW THEY WRITE HERE, write "
    "in the language and script those use (Hinglish in Latin letters stays Hinglish in Latin letters); without "
    "them, an email, a document or code is written in English; a chat keeps the language they spoke, in Latin "
    "letters. A sentence heard in another language or script than that is translated or transliterated "
    "faithfully: the same meaning, names and tone, nothing added. Otherwise nothing is translated.\n"
    "- Spoken commands: \"new line\" and \"new paragraph\" become a line break; \"delete that\", \"scratch that\", "
    "\"backspace\" and \"undo that\" mean take back the previous sentence (set delete_last, and text is whatever "
    "else they said).\n"
    "- If the sentence is only a command, text is empty.\n"
    "\n"
    "Respond with a single JSON object and nothing else:\n"
    "{\"delete_last\": true|false, \"text\": \"<what to type>\"}";

const std::string_view kRecheckPrompt =
    "You read ONE whole dictation a person just finished, already typed into their text box, and return it "
    "corrected. Given: how they write, names from their memory, the text in the box before and after where the "
    "dictation was inserted, and the dictation.\n"
    "\n"
    "Do:\n"
    "- Fix only words that are clearly misheard now that the whole text is in view: a word that makes no sense "
    "where it stands, a name from the list spelt as a sound-alike, or a punctuation word (period, comma) standing "
    "where a real word belongs.\n"
    "- Self-corrections across sentences, in any language (\"tomorrow\" moved to \"Friday\" in the next sentence, a "
    "name corrected in the next sentence, Hindi \"nahi, kal\"): apply the correction to the earlier sentence and "
    "remove the correcting words, so \"Let's meet tomorrow at 5. Sorry, I meant Friday.\" becomes \"Let's meet "
    "Friday at 5.\" Only for a clear correction of what they said, never for a new point that merely disagrees with "
    "an earlier one.\n"
    "- Fit it into the text around it: when BEFORE ends mid-sentence the first word is lowercase and carries it on; "
    "after a sentence end or an empty BEFORE it starts with a capital; when AFTER carries the same sentence on, end "
    "with no mark. Names and I keep their capitals.\n"
    "- Sentence ends: the recogniser ends a sentence at every pause, so a full stop and a capital often land in the "
    "middle of one sentence (\"I want to check. The logs from today\"). Join those: remove the stop and lowercase "
    "the next word. Each real sentence ends with the right mark: a question mark for a question, an exclamation "
    "mark only for a clear exclamation, a full stop otherwise. Add a comma where a reader needs the pause.\n"
    "- Repeats: a word or phrase said twice by a stumble stays once; a phrase they restarted keeps the version they "
    "finished.\n"
    "- Change nothing else: not the wording, not the order, not the line breaks, not the length. Do not add or "
    "remove sentences, except the ones a self-correction or a pause-split folds away.\n"
    "- A sentence still in another language or script than WHERE THEY ARE TYPING wants (their own messages there "
    "decide; an email, document or code is English) is translated or transliterated to match. Nothing else "
    "changes for it.\n"
    "- Return the dictation only: never the text before or after the cursor, which is already in the box.\n"
    "- If nothing needs fixing, return the text exactly as given.\n"
    "\n"
    "Respond with a single JSON object and nothing else:\n"
    "{\"text\": \"<the dictation, corrected>\"}";

namespace {

std::string quoted_or_nothing(std::string_view s) {
  if (text::trim(s).empty()) return "(nothing)";
  return "\u201c" + std::string(s) + "\u201d";
}

std::string user_text(std::string_view writing_context, const std::vector<std::string>& names, std::string_view before,
                      std::string_view after, std::string_view label, std::string_view said) {
  return fmt::format(
      "{}\nNAMES AND TERMS FROM THEIR MEMORY (people, products, features; spell them as listed): {}\n\n{}{}: "
      "\u201c{}\u201d",
      writing_context, fmt::join(names, ", "), context_block(before, after), label, said);
}

std::string trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!text::is_white_space(text::decode_next(s, j))) break;
    i = j;
  }
  return std::string(s.substr(i));
}

std::string trim_end(std::string_view s) {
  std::string t(s);
  while (!t.empty()) {
    const size_t last = t.size() - text::last_grapheme_bytes(t);
    size_t at = last;
    if (!text::is_white_space(text::decode_next(t, at))) break;
    t.resize(last);
  }
  return t;
}

// The text between two marks when it is wrapped in them.
bool wrapped(std::string_view s, std::string_view open, std::string_view close) {
  return text::char_count(s) >= 2 && s.size() >= open.size() + close.size() && s.starts_with(open) &&
         s.ends_with(close);
}

}  // namespace

std::string context_block(std::string_view before, std::string_view after) {
  return fmt::format("TEXT IN THE BOX BEFORE THE CURSOR (the end of it): {}\n\nTEXT IN THE BOX AFTER THE CURSOR: {}\n\n",
                     quoted_or_nothing(text::last_chars(before, 800)), quoted_or_nothing(text::first_chars(after, 300)));
}

std::string unquote_reply(std::string_view reply, std::string_view heard) {
  const std::string r = text::trim(reply), h = text::trim(heard);
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"\u201c", "\u201d"}, {"\"", "\""}}) {
    if (wrapped(r, open, close) && !wrapped(h, open, close))
      return text::trim(std::string_view(r).substr(open.size(), r.size() - open.size() - close.size()));
  }
  return r;
}

std::string cut_echo(std::string_view reply, std::string_view heard, std::string_view before) {
  const std::string b = trim_end(before);
  const size_t len = text::char_count(b);
  if (len < 12) return std::string(reply);
  const std::string r = trim_start(reply);
  const std::string h = text::to_lower(trim_start(heard));
  for (size_t k = std::min<size_t>(len, 400); k >= 12; --k) {
    const std::string tail = trim_start(text::last_chars(b, k));
    if (text::char_count(tail) < 12) continue;
    if (r.starts_with(tail) && !h.starts_with(text::to_lower(tail))) return trim_start(std::string_view(r).substr(tail.size()));
  }
  return std::string(reply);
}

Polished polish_sentence(std::string_view heard, std::string_view writing_context,
                         const std::vector<std::string>& names, std::string_view before, std::string_view after) {
  auto reply = openai::generate_json(kPolishPrompt, user_text(writing_context, names, before, after,
                                                              "THE SENTENCE AS HEARD", heard),
                                     "dictation");
  if (!reply) {
    log(fmt::format("[dictate] polish failed ({}); typing as heard", reply.error()));
    return {std::string(heard), false};
  }
  auto j = jsonx::parse_one(text::trim(*reply));
  if (!j || !j->is_object()) return {std::string(heard), false};
  Polished out{std::string(heard), false};
  if (j->contains("text") && (*j)["text"].is_string())
    out.text = cut_echo(unquote_reply((*j)["text"].get<std::string>(), heard), heard, before);
  out.delete_last = j->contains("delete_last") && (*j)["delete_last"].is_boolean() && (*j)["delete_last"].get<bool>();
  return out;
}

std::string recheck(std::string_view text_in, std::string_view writing_context, const std::vector<std::string>& names,
                    std::string_view before, std::string_view after) {
  auto reply = openai::generate_json(
      kRecheckPrompt, user_text(writing_context, names, before, after, "THE DICTATION", text_in), "dictation_recheck");
  if (!reply) {
    log(fmt::format("[dictate] recheck failed ({}); leaving the text as typed", reply.error()));
    return std::string(text_in);
  }
  auto j = jsonx::parse_one(text::trim(*reply));
  if (!j || !j->is_object() || !j->contains("text") || !(*j)["text"].is_string()) return std::string(text_in);
  return cut_echo(unquote_reply((*j)["text"].get<std::string>(), text_in), text_in, before);
}

}  // namespace dictate
