// One card Nimbo proposed: its title and preview, where it stands, what
// came of it and its link (only an address the pages open), with Send or
// Save as draft for an e-mail, Confirm for anything else, Edit for the
// kinds whose words can be changed, and Cancel while it can still be acted
// on. A refused call shows its sentence on the card. A confirmation names
// the version shown, so a card that changed meanwhile is not run.
import { el, errorText } from "./lists.js";
import { safeHref, outsideLink } from "./markdown.js";

const STATES = { proposed: "Waiting for you", running: "Working on it…", done: "Done", failed: "Failed", cancelled: "Cancelled" };
const str = (v) => (typeof v === "string" ? v : "");

// The fields an edit may change, by kind: [payload key, label, multi-line].
const FIELDS = {
  email: [["to", "To", false], ["subject", "Subject", false], ["body", "Message", true]],
  event: [["title", "Title", false], ["description", "Description", true]],
  doc: [["title", "Title", false], ["content", "Text", true]],
  message: [["text", "Message", true]],
};
const fieldText = (payload, key) => {
  const v = payload && typeof payload === "object" ? payload[key] : undefined;
  if (Array.isArray(v)) return v.filter((x) => typeof x === "string").join(", ");
  return str(v);
};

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
      if (cmd) b.addEventListener("click", run(b, cmd, args));
      buttons.append(b);
      return b;
    };
    const version = Number.isInteger(card.revision) ? { revision: card.revision } : {};
    if (card.kind === "email") {
      add("Send", "confirm_action", { id: card.id, choice: "send", ...version }, true);
      add("Save as draft", "confirm_action", { id: card.id, choice: "draft", ...version });
    } else {
      add("Confirm", "confirm_action", { id: card.id, ...version }, true);
    }
    const fields = FIELDS[card.kind];
    if (fields) {
      const editButton = add("Edit");
      const form = editForm(card, fields, {
        save: async (edit) => changed(await quillet.invoke("edit_action", { id: card.id, edit })),
        close: () => {
          form.hidden = true;
          buttons.hidden = false;
          editButton.focus();
        },
      });
      editButton.setAttribute("aria-expanded", "false");
      editButton.addEventListener("click", () => {
        form.hidden = false;
        buttons.hidden = true;
        form.querySelector("input, textarea").focus();
      });
      box.append(form);
    }
    add("Cancel", "cancel_action", { id: card.id });
    box.append(buttons);
  }
  box.append(error);
  return box;
}

// The edit form of a card: one labelled field per editable word, Save and
// Keep as it was; Escape closes it too. A refused edit shows its sentence.
function editForm(card, fields, { save, close }) {
  const form = el("form", "action-edit");
  form.hidden = true;
  form.setAttribute("aria-label", "Edit " + (str(card.title) || "card"));
  const inputs = {};
  for (const [key, label, multi] of fields) {
    const id = "edit-" + str(card.id) + "-" + key;
    const lab = el("label", "action-edit-label", label);
    lab.htmlFor = id;
    const input = document.createElement(multi ? "textarea" : "input");
    input.id = id;
    input.name = key;
    if (!multi) input.type = "text";
    input.value = fieldText(card.payload, key);
    inputs[key] = input;
    form.append(lab, input);
  }
  const error = el("p", "error action-edit-error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const row = el("div", "actions");
  const ok = el("button", "act primary", "Save");
  ok.type = "submit";
  const keep = el("button", "act", "Keep as it was");
  keep.type = "button";
  keep.addEventListener("click", close);
  row.append(ok, keep);
  form.append(error, row);
  form.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const edit = {};
    for (const [key] of fields) {
      const now = inputs[key].value;
      if (now !== fieldText(card.payload, key)) edit[key] = now;
    }
    if (!Object.keys(edit).length) return close();
    ok.disabled = true;
    error.hidden = true;
    try {
      await save(edit);
    } catch (err) {
      error.textContent = errorText(err);
      error.hidden = false;
      ok.disabled = false;
      ok.focus();
    }
  });
  return form;
}
