// An offer Nimbo makes (after the morning brief): its question, why, and
// its choices. A choice with a question asks it in a new chat; taking or
// putting off the offer is recorded either way. Texts came from a model:
// they go in as text.
import { el, errorText } from "./lists.js";

// `ask(question)` asks in the main window; answers the card.
export function offerCard(offer, { ask }) {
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
      await quillet.invoke("offer_decided", { id: offer.id, state });
      return true;
    } catch (e) {
      line.textContent = errorText(e);
      return false;
    }
  };
  const choices = Array.isArray(offer.choices) ? offer.choices.filter((c) => c && typeof c.label === "string" && c.label) : [];
  for (const c of choices) {
    const b = el("button", "act", c.label);
    b.type = "button";
    b.addEventListener("click", async () => {
      if (!(await decide("taken"))) return;
      card.remove();
      if (typeof c.ask === "string" && c.ask) ask(c.ask);
    });
    buttons.append(b);
  }
  const no = el("button", "act", "Not now");
  no.type = "button";
  no.addEventListener("click", async () => {
    if (await decide("dismissed")) card.remove();
  });
  buttons.append(no);
  card.append(buttons, line);
  return card;
}
