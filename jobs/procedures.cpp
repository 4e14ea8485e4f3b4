// The procedure learning job: one pass of the procedural memory over the
// user's recent record.
#include "jobs/procedures.h"

#include "core/clock.h"
#include "core/log.h"
#include "memory/procedural/procedural.h"
#include "models/openai.h"
#include "storage/storage.h"

namespace jobs {
namespace {
constexpr size_t kEmbedPerPass = 40;
}

const std::string_view kProcedurePrompt =
    "You keep Quillet's procedural memory for one person: HOW they do things, as opposed to facts about them. You are shown the current playbook and a few weeks of their own record, every item marked with a token. Return changes to the playbook.\n\n"
    "THE FIVE KINDS\n"
    "- routine: something they do at a recurring time or point in their day or week. \"Clears email before starting work.\" \"Reviews the week's numbers on Friday afternoon.\" Evidence: E items on at least two different days. Do not state times or days yourself; Nimbo measures them from the E items you cite.\n"
    "- workflow: the ordered steps they take for a recurring piece of work. \"Shipping a release: run the release script, then update the website, then email users.\" Put the steps in `steps`. Evidence: E items from at least two separate occasions showing the same sequence.\n"
    "- style: how they write in one app, or to one person: length, language and language mixing, formality, greetings and sign-offs, emoji, capitalisation, punctuation, phrases they reuse. Evidence: at least three M items. `scope` is the app. Set `person` only when it is specific to one person. In `body`, quote their typical phrasing exactly as they wrote it, in whatever language they wrote it.\n"
    "- preference: how they like things done, including how they want Nimbo to answer and help (then `scope` is \"nimbo\"): length, format, tone, what to include or leave out, when to interrupt. Evidence: what they said (I or Q items), or the same choice made repeatedly.\n"
    "- lesson: something Nimbo got wrong and should do differently, from a dismissed task (T) or a correction in conversation (Q). Write it as a rule for Nimbo: \"Do not turn a newsletter's sign-off line into a task.\" `scope` is \"nimbo\".\n"
    "- Videos (V items) are how they MAKE VIDEOS: their own work in Instagram's Edits app (lengths, formats, caption styles, where text sits, music, how cuts fall) and what they said when judging a cut Nimbo made (\"Yes, export\", \"captions lower\", \"faster cuts\"). Learn them as `style` with `scope` \"videos · Instagram\" / \"videos · X\" / \"videos · LinkedIn\" / \"videos · YouTube\" when a platform is clear, or \"videos · <kind>\" for a kind of video that differs (tutorial, launch), else \"videos\". The title says the shape in a line (\"Reels for Instagram: 20 to 30 seconds, portrait, the strongest line in the first 3 seconds\"); the body keeps the specifics (caption style by name, text placement, music under the voice, one cut per sentence, how it ends). Never write what every reel on a platform does (9:16, X's time limit): only what THEY do. One judged cut is a hunch; the same choice twice is a pattern, and \"Yes, export\" confirms the cut's way.\n"
    "- Edits to drafts (D items) are how they write on X or LinkedIn, in their own hand: what they cut, add, reword or reorder before posting. Learn them as a style or preference with `scope` \"X\" or \"LinkedIn\", as the D item says, written as a rule for drafting (\"Cut the opening question; start with the result\"). One edit is a hunch; the same change in several drafts is a pattern -- reinforce the existing item rather than adding a new one.\n\n"
    "WHAT MAKES A GOOD ITEM\n"
    "- It says what to DO: specific enough to act on, general enough to apply again. A fact is not a procedure (\"works on a wallet app\" is a fact). A one-off is not a procedure.\n"
    "- `title`: one plain line, at most about 12 words. `body`: one to three sentences that keep the specifics -- the actual words, times, tools, order, numbers. Never water it down; the specifics are the value.\n"
    "- `trigger`: when it applies, in a few words (\"replying to a client by email\", \"after a call\").\n"
    "- The person reads their own playbook, so never refer to them in the third person or by name. Write how Nimbo should help as an instruction (\"Turn the mic off on \\\"bye bye\\\"\", \"Short task titles, details underneath\") and what they do as a plain description without a subject (\"Short Hinglish lines to set up a call\", \"Clears mail before starting work\").\n"
    "- Write in English, except quoted phrasing, which stays exactly as they wrote it.\n"
    "- Never include passwords, codes, account numbers, addresses or anything secret.\n\n"
    "OPERATIONS\n"
    "- add: a new item. Needs evidence that meets its kind's bar above.\n"
    "- reinforce: new evidence for an existing P item, unchanged.\n"
    "- revise: new evidence that refines or corrects a P item. Give the full new title/body/steps; keep everything from the old version that is still true.\n"
    "- contradict: evidence that they do the opposite of a P item, or that they corrected Nimbo while it was in play (an answer marked \"[playbook in play: ...]\" followed by a correction).\n"
    "- retire: a P item is clearly no longer true. Give a short `reason`.\n\n"
    "RULES\n"
    "- Cite evidence ONLY by the tokens shown (E3, M12, Q4, T2, I1). Never invent a token. Every operation except retire needs evidence.\n"
    "- Prefer reinforce or revise over adding a near-duplicate of a P item.\n"
    "- Never propose anything listed under REJECTED, or anything that means the same.\n"
    "- Items marked \"they told Nimbo\" or \"they confirmed it\" are theirs: you may reinforce or contradict them, never revise or retire them.\n"
    "- At most 12 operations. Return an empty list when nothing new is supported -- that is a good answer.\n\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"operations\": [\n"
    "  {\"op\": \"add\", \"kind\": \"style\", \"scope\": \"WhatsApp\", \"person\": \"\", \"title\": \"...\", \"body\": \"...\", \"steps\": [], \"trigger\": \"...\", \"evidence\": [\"M3\", \"M7\", \"M9\"]},\n"
    "  {\"op\": \"reinforce\", \"id\": \"P2\", \"evidence\": [\"E14\", \"E20\"]},\n"
    "  {\"op\": \"revise\", \"id\": \"P5\", \"title\": \"...\", \"body\": \"...\", \"steps\": [], \"trigger\": \"...\", \"evidence\": [\"Q3\"]},\n"
    "  {\"op\": \"contradict\", \"id\": \"P1\", \"evidence\": [\"Q8\"]},\n"
    "  {\"op\": \"retire\", \"id\": \"P4\", \"reason\": \"...\"}\n"
    "]}";

ProcedureServices procedure_services(const storage::Storage& store) {
  const procedural::EmbedFn embed = [](const std::vector<std::string>& texts) { return openai::embed_batch(texts); };
  ProcedureServices s;
  s.material = [&store](int64_t now) {
    procedural::Material m = procedural::material_with(store, now, storage::all_procedures(store));
    ProcedureMaterial out;
    out.text = std::move(m.text);
    out.items = m.sources.size();
    out.sources = std::move(m.sources);
    out.playbook = std::move(m.playbook);
    return out;
  };
  s.apply = [&store, embed](const ProcedureMaterial& material, std::string_view reply,
                            int64_t now) -> Result<ProcedurePass> {
    procedural::Material m{material.text, material.sources, material.playbook};
    procedural::Pass p = procedural::apply_operations(store, m, reply, now, embed);
    return ProcedurePass{p.added, p.reinforced, p.revised, p.contradicted, p.retired, std::move(p.dropped)};
  };
  s.prune = [&store](int64_t now) { return storage::prune_procedures(store, now); };
  s.embed_pending = [&store, embed](size_t limit) { procedural::embed_pending(store, embed, limit); };
  return s;
}

Result<void> learn_procedures(const storage::Storage& store, const ProcedureServices& services,
                              const std::function<void()>& changed) {
  const int64_t now = vclock::get().now_ms();
  const ProcedureMaterial material = services.material(now);
  ProcedurePass pass;
  if (material.items > 0) {
    auto reply = TRY(openai::require_reasoning_backend(kProcedurePrompt, material.text, "json", "procedure"));
    // A reply that could not be applied leaves the pass undone: no pruning,
    // no embedding and no time stamp, so the retry is a whole pass.
    pass = TRY(services.apply(material, reply, now));
    pass.retired += services.prune(now);
    services.embed_pending(kEmbedPerPass);
    store.set_string_setting("procedures_learned_at", std::to_string(now));
  }
  vlog::info("procedures", "pass: +{} added, {} reinforced, {} revised, {} contradicted, {} retired, {} dropped",
             pass.added, pass.reinforced, pass.revised, pass.contradicted, pass.retired, pass.dropped.size());
  // A dropped operation quotes the title the model gave what the user does.
  for (const auto& d : pass.dropped) vlog::info("procedures", "  dropped: {}", vlog::content(d));
  if (changed) changed();
  return {};
}

}  // namespace jobs
