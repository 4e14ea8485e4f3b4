// An offer Nimbo makes (after the morning brief, an answer, before or after
// a call): its question, why, and its choices. A choice with a question
// asks it, one with a chat opens that chat, one with a later time puts the
// ready item off until then; taking or putting off the offer is recorded
// either way. Texts came from a model: they go in as text.
import { el, errorText } from "./lists.js";

// `ask(question)` asks in the main window; `openChat(id)` opens a chat;
// `decide(state)` records the decision where the offer's log row is not
// found by its id (an answer's offer is kept by its chat turn).
export function offerCard(offer, { ask, openChat, decide: record }) {
  const card = el("section", "action-card offer-card");
  card.dataset.offer = offer.id;
  const id = "offer-" + String(offer.id).replace(/[^A-Za-z0-9_-]/g, "");
  const q = el("p", "action-title", typeof offer.question === "string" ? offer.question : "");
  q.id = id + "-q";
  card.setAttribute("aria-labelledby", q.id);
  card.append(q);
  if (typeof offer.why === "string" && offer.why) card.append(el("p", "action-state", offer.why));
  const buttons = el("div", "actions");
  const line = el("p", "action-result");
  line.setAttribute("role", "status");
  const decide = async (state) => {
    try {
      if (record) await record(state);
      else await quillet.invoke("offer_decided", { id: offer.id, state });
      return true;
    } catch (e) {
      line.textContent = errorText(e);
      return false;
    }
  };
  const choices = Array.isArray(offer.choices) ? offer.choices.filter((c) => c && typeof c.label === "string" && c.label) : [];
  const no = el("button", "act", "Not now");
  no.type = "button";
  no.addEventListener("click", async () => {
    if (await decide("dismissed")) card.remove();
  });
  for (const c of choices) {
    // The card's own "Not now" turns the offer down; a choice of that name
    // would only show it twice.
    if (c.label === "Not now") continue;
    const b = el("button", "act", c.label);
    b.type = "button";
    b.addEventListener("click", async () => {
      if (typeof c.ready_later === "string" && c.ready_later && Number.isFinite(c.later_until)) {
        try {
          await quillet.invoke("ready_later_until", { id: c.ready_later, until: c.later_until });
        } catch (e) {
          line.textContent = errorText(e);
          return;
        }
      }
      if (!(await decide("taken"))) return;
      card.remove();
      if (typeof c.open_chat === "string" && c.open_chat && openChat) openChat(c.open_chat);
      else if (typeof c.ask === "string" && c.ask && ask) ask(c.ask);
    });
    buttons.append(b);
  }
  buttons.append(no);
  card.append(buttons, line);
  return card;
}
