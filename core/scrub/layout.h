#pragma once
// The layout of a text, read before its grammar: its lines grouped into
// blocks, the label lines that govern the blocks below them (a form's
// label, a list's heading, a question and the turn that answers it), and
// what the layout reader asks of the grammar about a governed line.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scrub/parts.h"
#include "core/scrub/words.h"

namespace scrub::parts {

// Values a label governs (layout.cpp): below a label line, every line or
// list item up to a blank line, another label or the block's end; below a
// question or a request, the turn that answers it, words around the value
// and all.
void layout_spans(std::string_view text, std::vector<Found>& spans);

// What the grammar says of a piece of text (joins.cpp).
// The strongest word of the table in a piece of text.
std::optional<WordInfo> word_of(std::string_view piece);
// Whether a value given alone on a line has the shape of its word's secret.
bool value_alone(std::string_view value, const WordInfo& info);
// Whether a plain word that ends at `after` is the answer a bank asks for
// (a memorable word): no word of a screen, a sentence or a placeholder.
bool answer_alone(std::string_view text, std::string_view value, size_t after);
// Whether a text names a wireless network ("WLAN", "réseau", "Wi-Fi"),
// alone or as a compound's first part ("WLAN-Netzwerkschlüssel").
bool names_network(std::string_view text);
// Whether a piece of text names a lock, in any language ("portone",
// "Alarm", "Schlüsselkasten").
bool lock_named(std::string_view piece);
// Whether a piece ends in a word that names a code that opens nothing
// ("zip ", "postal ", "error ").
bool names_no_code(std::string_view piece);
// Whether a label names a list of codes in the plural ("Backup codes",
// "Códigos de respaldo", "TAN-Liste"), no place's or error's codes.
bool names_code_list(std::string_view label);
// Whether a label names a list of a thing's codes ("order codes",
// "Bestellcodes", "códigos de pedido").
bool names_things_code_list(std::string_view label);
// Whether a label names a code that opens nothing, before the code's word
// or after it ("Error code", "Code erreur", "código de reserva").
bool names_a_things_code(std::string_view label);
// Whether a line asks a question, in any script.
bool asks_question(std::string_view line);
// Whether a token has a password's own shape, as a chat's answer writes it.
bool chat_password(std::string_view value);
// Whether a value mixes cases, or holds a sign among its letters and digits.
bool mixed_value(std::string_view value);
// Where a chat line's text begins, past its quoting sign, time stamp and
// speaker, and an answer's lead-in ("it's").
size_t past_speaker(std::string_view line);
// Forgets the lines past_speaker read, as a text's reading begins.
void forget_speakers();
// The end of a password typed a character at a time from `at`, single
// spaces between ("M o l e n 4 2 !"), or 0: six or more characters, of
// letters with digits or signs, the whole run.
size_t spaced_out_end(std::string_view text, size_t at);
// The words of a recovery phrase from `from`: their span and their number.
// `lead_end`, if given, is set to where the numbers and breaks before the
// first word end (the first word, or where the reading stopped without
// one): a reading from a later number before it comes to the same words.
std::pair<Range, size_t> phrase_words(std::string_view text, size_t from, size_t* lead_end = nullptr);

}  // namespace scrub::parts
