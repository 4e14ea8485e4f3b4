// placeholder: the least action card, until cards can be carried out and edited from the page.
// One card Nimbo proposed: its title and preview, where it stands, what
// came of it and its link (only an address the pages open), with Send or
// Save as draft for an e-mail, Confirm for anything else, and Cancel while
// it can still be acted on. A refused call shows its sentence on the card.
import { el, errorText } from "./lists.js";
import { safeHref, outsideLink } from "./markdown.js";

const STATES = { proposed: "Waiting for you", running: "Working on it…", done: "Done", failed: "Failed", cancelled: "Cancelled" };
const str = (v) => (typeof v === "string" ? v : "");

// `changed(card)` runs with the card a call answered, so the caller can
// read its list again.
export function actionCard(card, { changed = () => {} } = {}) {
  const box = el("article", "action-card");
  box.dataset.id = str(card.id);
  box.dataset.state = str(card.state);
  const title = el("h3", "action-title", str(card.title) || "Untitled");
  title.id = "action-" + str(card.id);
  box.setAttribute("aria-labelledby", title.id);
  box.append(title);
  if (card.preview) box.append(el("p", "action-preview", str(card.preview)));
  const status = el("p", "action-state", STATES[card.state] || str(card.state));
  box.append(status);
  if (card.result) box.append(el("p", "action-result", str(card.result)));
  const href = typeof card.link === "string" ? safeHref(card.link) : null;
  if (href) box.append(outsideLink(document, href, "Open what Nimbo made"));
  const error = el("p", "error action-error");
  error.setAttribute("role", "alert");
  error.hidden = true;

  const open = card.state === "proposed" || card.state === "failed";
  if (open) {
    const buttons = el("div", "actions action-buttons");
    const run = (b, cmd, args) => async () => {
      for (const other of buttons.querySelectorAll("button")) other.disabled = true;
      error.hidden = true;
      try {
        const reply = await quillet.invoke(cmd, args);
        if (cmd === "cancel_action" && !reply) throw new Error("This card can no longer be cancelled.");
        changed(reply && typeof reply === "object" ? reply : null);
      } catch (e) {
        error.textContent = errorText(e);
        error.hidden = false;
        for (const other of buttons.querySelectorAll("button")) other.disabled = false;
        b.focus();
      }
    };
    const add = (label, cmd, args, primary) => {
      const b = el("button", "act" + (primary ? " primary" : ""), label);
      b.type = "button";
      b.addEventListener("click", run(b, cmd, args));
      buttons.append(b);
    };
    if (card.kind === "email") {
      add("Send", "confirm_action", { id: card.id, choice: "send" }, true);
      add("Save as draft", "confirm_action", { id: card.id, choice: "draft" });
    } else {
      add("Confirm", "confirm_action", { id: card.id }, true);
    }
    add("Cancel", "cancel_action", { id: card.id });
    box.append(buttons);
  }
  box.append(error);
  return box;
}
