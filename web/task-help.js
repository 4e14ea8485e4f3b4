// What a loop's row offers beyond done and snooze: Nimbo's help card (ways
// to start, messages or nudges to send, what the user's material already
// says), kept as a note on request; asking Nimbo about the loop; and adding
// it to the day's hand-off file for a coding agent. What Nimbo wrote is
// drawn as text (its answer's Markdown as DOM).
import { el, showNotice, errorText, askError } from "./lists.js";
import { renderMarkdown } from "./markdown.js";

const str = (v) => (typeof v === "string" ? v : "");
const items = (v) => (Array.isArray(v) ? v.filter((s) => s && typeof s.text === "string" && s.text) : []);

function suggestion(s) {
  const li = el("li", null);
  li.append(el("span", "help-text", s.text));
  if (str(s.body)) li.append(el("span", "help-body", " " + s.body));
  if (str(s.why)) li.append(el("span", "help-why", " (" + s.why + ")"));
  return li;
}

export function helpCard(card, taskId, notice) {
  const box = el("section", "help-card");
  box.setAttribute("aria-label", str(card.action) || "Nimbo's help");
  if (str(card.headline)) box.append(el("p", "help-headline", card.headline));
  if (str(card.intro)) box.append(el("p", null, card.intro));
  const drafts = items(card.drafts);
  if (drafts.length) {
    box.append(el("p", "help-label", str(card.drafts_label) || "ways to do it"));
    const list = el(card.list_kind === "steps" ? "ol" : "ul", "help-list");
    list.append(...drafts.map(suggestion));
    box.append(list);
  } else {
    box.append(el("p", "empty", "Nimbo has nothing to suggest for this one yet."));
  }
  const knows = items(card.knows);
  if (knows.length) {
    box.append(el("p", "help-label", "What your own material already says"));
    const list = el("ul", "help-list");
    list.append(...knows.map(suggestion));
    box.append(list);
  }
  const save = el("button", "act", "Save as a note");
  save.type = "button";
  save.addEventListener("click", async () => {
    save.disabled = true;
    try {
      await quillet.invoke("save_task_help_to_notes", { taskId, help: card });
      showNotice(notice, "Saved to Notes.");
    } catch (e) {
      showNotice(notice, errorText(e));
    } finally {
      save.disabled = false;
    }
  });
  box.append(save);
  return box;
}

// A button that runs `work` and puts what it drew in `slot`; refusals go to
// `notice` as the command's sentence.
function helpButton(label, name, slot, notice, work) {
  const b = el("button", "act", label);
  b.type = "button";
  b.setAttribute("aria-label", name);
  b.addEventListener("click", async () => {
    b.disabled = true;
    slot.hidden = false;
    slot.replaceChildren(el("p", "loop-meta", "Working on it…"));
    try {
      slot.replaceChildren(...[].concat(await work()));
      showNotice(notice, "");
    } catch (e) {
      slot.replaceChildren();
      slot.hidden = true;
      showNotice(notice, errorText(e));
    } finally {
      b.disabled = false;
    }
  });
  return b;
}

// The buttons for loop `t`, and the place under the row where their
// answers go.
export function loopHelp(t, notice) {
  const slot = el("div", "loop-help");
  slot.dataset.rowDetail = "";
  slot.hidden = true;
  const what = str(t.description);
  const buttons = [
    helpButton("Help", "Help with: " + what, slot, notice, async () =>
      helpCard(await quillet.invoke("help_with_task", { taskId: t.id }), t.id, notice)),
    helpButton("Ask Nimbo", "Ask Nimbo about: " + what, slot, notice, async () => {
      const r = await quillet.invoke("ask_nimbo_about_task", { taskId: t.id }).catch((e) => {
        throw new Error(askError(e));
      });
      const answer = r && typeof r.answer === "string" ? r.answer : "";
      const box = el("div", "help-answer");
      box.append(answer ? renderMarkdown(answer) : el("p", "empty", "Nimbo had nothing to say about it."));
      return box;
    }),
    helpButton("Hand to a coding agent", "Hand to a coding agent: " + what, slot, notice, async () => {
      const r = await quillet.invoke("send_task_to_agent", { id: t.id });
      const n = r && Number.isInteger(r.count) ? r.count : 1;
      return el("p", "loop-work", "Added to " + str(r && r.path) + " — it now holds " + (n === 1 ? "1 loop" : n + " loops") + " for a coding agent.");
    }),
  ];
  return { buttons, slot };
}
