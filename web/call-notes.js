// The call notes view: the call being noted now with its live transcript,
// then each past call's note with its summary, the user's
// own notes on it (edited in place, saved with the button or Ctrl+Enter),
// and the helper cards that call produced. Everything from a call or a
// model is put in as text; a summary's Markdown is drawn as DOM.
import { el, button, row, fill, walkable, showNotice, errorText, when, ListView } from "./lists.js";
import { renderMarkdown } from "./markdown.js";
import { liveTranscript } from "./live-transcript.js";

export class CallNotes extends ListView {
  constructor() {
    super(document.getElementById("call-notes"), document.getElementById("call-notes-title"), ["meeting-notes-changed"]);
    this.list = document.getElementById("call-notes");
    this.live = liveTranscript(document.getElementById("live-call"));
    this.notice = document.getElementById("call-notes-notice");
    walkable(this.list, {
      open: (r) => {
        const field = r.querySelector("textarea");
        if (field) field.focus();
      },
    });
  }

  async read() {
    await this.live.refresh();
    let notes, history;
    try {
      [notes, history] = await Promise.all([
        quillet.invoke("list_meeting_notes"),
        quillet.invoke("helper_history").catch(() => []),
      ]);
    } catch (e) {
      showNotice(this.notice, "Your call notes could not be read: " + errorText(e));
      return;
    }
    showNotice(this.notice, "");
    const cardsOf = new Map();
    for (const call of Array.isArray(history) ? history : [])
      if (call && typeof call.note_id === "string" && Array.isArray(call.cards)) cardsOf.set(call.note_id, call.cards);
    const rows = [];
    for (const n of Array.isArray(notes) ? notes : []) {
      if (!n || typeof n.id !== "string") continue;
      rows.push(this.noteRow(n, cardsOf.get(n.id) || []));
    }
    fill(this.list, rows);
    document.getElementById("no-call-notes").hidden = rows.length > 0;
  }

  noteRow(n, cards) {
    const r = row(n.id);
    r.classList.add("call-note");
    const head = el("p", "call-head");
    head.append(el("strong", null, n.display_title || n.service || "Call"), " ", el("span", "muted", when(n.started_at)));
    r.append(head);
    if (typeof n.summary === "string" && n.summary.trim()) {
      const summary = el("div", "call-summary");
      summary.append(renderMarkdown(n.summary));
      r.append(summary);
    }

    const fieldId = "my-notes-" + n.id;
    const label = el("label", "section-head", "Your notes");
    label.htmlFor = fieldId;
    const field = el("textarea", "my-notes");
    field.id = fieldId;
    field.setAttribute("aria-label", "Your notes");
    field.rows = 3;
    field.value = typeof n.my_notes === "string" ? n.my_notes : "";
    const saved = el("span", "muted");
    saved.setAttribute("aria-live", "polite");
    const save = button("Save", "Ctrl+Enter", () => this.save(n.id, field, saved));
    field.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && e.ctrlKey) {
        e.preventDefault();
        this.save(n.id, field, saved);
      }
    });
    r.append(label, field, el("div", "call-actions"));
    r.lastChild.append(save, " ", saved);

    if (cards.length) {
      const details = el("details", "call-cards");
      details.append(el("summary", null, cards.length === 1 ? "1 helper card" : cards.length + " helper cards"));
      const list = el("ul", "card-list");
      for (const c of cards) {
        if (!c) continue;
        const li = el("li");
        li.append(el("strong", null, c.label || c.title || ""), " ", el("span", null, c.body || ""));
        if (typeof c.say === "string" && c.say) li.append(el("p", "muted", "Say: " + c.say));
        list.append(li);
      }
      details.append(list);
      r.append(details);
    }
    return r;
  }

  async save(id, field, saved) {
    try {
      const changed = await quillet.invoke("save_meeting_my_notes", { id, text: field.value });
      saved.textContent = changed ? "Saved" : "This note is gone.";
    } catch (e) {
      saved.textContent = "";
      showNotice(this.notice, "Your notes were not saved: " + errorText(e));
    }
  }
}
