// The past meetings of the Meetings view: each call's note in a list the
// keyboard walks; the open note shows its summary as headings, paragraphs
// and bullets (built as DOM from the blocks the core cut it into, never
// from Markdown), the user's own notes and the transcript, with Summarise
// now, Export, Copy and, for the whole list, Export all (an action whose
// command this build lacks goes once it is found missing: probing would
// send malformed calls on every visit). Everything a
// call, a model or another person wrote goes in as text.
import { offerCard } from "./offer-card.js";
import { el, button, row, fill, walkable, showNotice, errorText, when, isAbsent, ListView, writtenCase } from "./lists.js";

function spansInto(parent, spans) {
  for (const s of Array.isArray(spans) ? spans : []) {
    if (!s || typeof s.text !== "string") continue;
    parent.append(s.kind === "strong" ? el("strong", null, s.text) : document.createTextNode(s.text));
  }
  return parent;
}

// Bullets of depth 1 nest under the bullet before them; a first bullet
// that is already indented stays at the top.
function bulletList(items) {
  const top = el("ul", "summary-bullets");
  let last = null;
  for (const b of Array.isArray(items) ? items : []) {
    if (!b) continue;
    const li = spansInto(el("li"), b.spans);
    if (b.mine === true) {
      li.classList.add("mine");
      li.append(el("span", "mine-mark", " (your note)"));
    }
    if (b.depth > 0 && last) {
      let sub = last.querySelector(":scope > ul");
      if (!sub) last.append((sub = el("ul", "summary-bullets")));
      sub.append(li);
    } else {
      top.append(li);
      last = li;
    }
  }
  return top;
}

export function summaryNodes(blocks) {
  const out = [];
  for (const b of Array.isArray(blocks) ? blocks : []) {
    if (!b) continue;
    if (b.kind === "heading") {
      if (typeof b.text === "string" && b.text) out.push(el("h4", "summary-heading", b.text));
    } else if (b.kind === "paragraph") out.push(spansInto(el("p", "summary-paragraph"), b.spans));
    else if (b.kind === "bullets") out.push(bulletList(b.items));
  }
  return out;
}

function speakerOf(line, othersName) {
  if (line.speaker === "me") return "You";
  if (typeof othersName === "string" && othersName) return othersName;
  if (Number.isInteger(line.speaker_index)) return "Speaker " + line.speaker_index;
  return "Others";
}

function transcriptNodes(note) {
  const lines = Array.isArray(note.transcript_lines) ? note.transcript_lines : [];
  const list = el("ol", "transcript");
  for (const l of lines) {
    if (!l || typeof l.text !== "string") continue;
    const li = el("li", l.speaker === "me" ? "line-me" : "line-others");
    li.append(el("span", "speaker", speakerOf(l, note.others_name) + ": "), document.createTextNode(l.text));
    list.append(li);
  }
  return list;
}

const blank = (t) => typeof t !== "string" || !t.trim();

export class MeetingNotes extends ListView {
  // `offers` ({ask, openChat}): where an offer's choice goes.
  constructor(offers = {}) {
    super(document.getElementById("meeting-notes"), document.getElementById("meetings-title"), ["meeting-notes-changed"]);
    this.list = document.getElementById("meeting-notes");
    this.none = document.getElementById("no-meeting-notes");
    this.notice = document.getElementById("meeting-notes-notice");
    this.detail = document.getElementById("meeting-note");
    this.notes = [];
    this.openId = null;
    this.writing = new Set();
    // What the last action on a note said: id -> { text, error }.
    this.said = new Map();
    // The offer after a call's notes: id -> offer, null (none) or
    // "asking"; an answered one does not come back.
    this.offerWays = offers;
    this.noteOffers = new Map();
    // Which of the note actions this build has; one found missing goes.
    this.can = { summarise: true, exportOne: true, copy: true };
    this.exportAllButton = document.getElementById("export-all");
    walkable(this.list, { open: (r) => this.open(r.dataset.key, true) });
    this.exportAllButton.addEventListener("click", () => this.exportAll());
    quillet.listen("meeting-summary-writing", (id) => {
      if (typeof id !== "string") return;
      this.writing.add(id);
      if (id === this.openId) this.drawDetail();
    });
  }

  async read() {
    let notes;
    try {
      notes = await quillet.invoke("list_meeting_notes");
    } catch (e) {
      this.notice.classList.remove("said");
      showNotice(this.notice, "Your meeting notes could not be read: " + errorText(e));
      return;
    }
    this.notes = (Array.isArray(notes) ? notes : []).filter((n) => n && typeof n.id === "string");
    // A note that now has its summary is no longer being written.
    for (const n of this.notes) if (!blank(n.summary)) this.writing.delete(n.id);
    fill(this.list, this.notes.map((n) => this.noteRow(n)));
    this.none.hidden = this.notes.length > 0;
    if (this.openId && !this.notes.some((n) => n.id === this.openId)) this.openId = null;
    this.drawDetail();
  }

  noteRow(n) {
    const r = row(n.id);
    r.classList.add("meeting-note-row");
    const title = n.display_title || n.service || "Meeting";
    r.setAttribute("aria-label", title);
    const b = el("button", "note-open");
    b.type = "button";
    b.append(el("strong", null, title), " ", el("span", "muted", when(n.started_at)));
    if (blank(n.summary)) b.append(" ", el("span", "badge", "no summary yet"));
    b.setAttribute("aria-expanded", String(n.id === this.openId));
    b.addEventListener("click", () => this.open(n.id, true));
    r.append(b);
    return r;
  }

  // The offer once the summary is written, asked for once per note.
  offerCardFor(id) {
    if (!this.noteOffers.has(id)) {
      this.noteOffers.set(id, "asking");
      quillet.invoke("meeting_notes_offer", { meetingId: id }).then(
        (offer) => {
          this.noteOffers.set(id, offer && typeof offer === "object" ? offer : null);
          if (offer && id === this.openId) this.drawDetail();
        },
        () => this.noteOffers.set(id, null),
      );
      return null;
    }
    const offer = this.noteOffers.get(id);
    if (!offer || typeof offer !== "object" || typeof offer.question !== "string") return null;
    const decide = async (state) => {
      await quillet.invoke("offer_decided", { id: typeof offer.id === "string" ? offer.id : "", state });
      this.noteOffers.set(id, null);
    };
    return offerCard(offer, { ...this.offerWays, decide });
  }

  open(id, focus) {
    this.openId = id;
    for (const b of this.list.querySelectorAll(".note-open"))
      b.setAttribute("aria-expanded", String(b.closest("li.row").dataset.key === id));
    this.drawDetail();
    if (focus) this.detail.querySelector("h3").focus();
  }

  drawDetail() {
    const n = this.notes.find((x) => x.id === this.openId);
    this.detail.hidden = !n;
    if (!n) {
      this.detail.replaceChildren();
      return;
    }
    const h = el("h3", "note-title", n.display_title || n.service || "Meeting");
    h.tabIndex = -1;
    const meta = [when(n.started_at)];
    if (n.service) meta.push(n.service);
    if (Array.isArray(n.participants) && n.participants.length) meta.push("with " + n.participants.join(", "));
    const parts = [h, el("p", "loop-meta", meta.filter(Boolean).join(" · "))];

    const actions = el("div", "actions");
    const writing = this.writing.has(n.id);
    if (this.can.summarise && !blank(n.transcript)) {
      const summarise = button(blank(n.summary) ? "Summarise now" : "Summarise again", null, () => this.summarise(n.id));
      summarise.disabled = writing;
      summarise.dataset.act = "summarise";
      actions.append(summarise);
    }
    if (this.can.exportOne) {
      const exp = button("Export", null, () => this.exportOne(n.id));
      exp.dataset.act = "export";
      actions.append(exp);
    }
    if (this.can.copy) {
      const copy = button("Copy", null, () => this.copy(n.id));
      copy.dataset.act = "copy";
      actions.append(copy);
    }
    if (actions.children.length) parts.push(actions);

    const status = el("p", "note-status");
    status.setAttribute("role", "status");
    const said = this.said.get(n.id);
    status.textContent = writing ? "Nimbo is writing the summary…" : said && !said.error ? said.text : "";
    const error = el("p", "error");
    error.setAttribute("role", "alert");
    showNotice(error, said && said.error ? said.text : "");
    parts.push(status, error);

    parts.push(writtenCase(el("h4", "meeting-part", "Summary")));
    const blocks = summaryNodes(n.summary_blocks);
    if (blocks.length) {
      const box = el("div", "summary");
      box.append(...blocks);
      parts.push(box);
      const card = this.offerCardFor(n.id);
      if (card) parts.push(card);
    } else parts.push(el("p", "empty", writing ? "The summary is on its way." : "No summary yet."));

    if (!blank(n.my_notes)) parts.push(writtenCase(el("h4", "meeting-part", "Your notes")), el("p", "my-notes-text", n.my_notes.trim()));

    const lines = transcriptNodes(n);
    if (lines.children.length) {
      const details = el("details", "transcript-box");
      details.append(el("summary", null, "Transcript (" + lines.children.length + (lines.children.length === 1 ? " line)" : " lines)")), lines);
      parts.push(details);
    }
    const active = document.activeElement;
    const act = active && this.detail.contains(active) ? active.dataset.act : null;
    this.detail.replaceChildren(...parts);
    if (act) {
      const again = this.detail.querySelector('[data-act="' + act + '"]');
      if (again) again.focus();
    }
  }

  say(id, text, error = false) {
    this.said.set(id, { text, error });
    if (id === this.openId) this.drawDetail();
  }

  // A refusal, or the action's command found missing: its button goes.
  refused(id, what, e) {
    if (!isAbsent(e)) return this.say(id, errorText(e), true);
    this.can[what] = false;
    // Export all comes with the single export: one module serves both.
    if (what === "exportOne") this.exportAllButton.hidden = true;
    this.say(id, "");
  }

  async summarise(id) {
    if (this.writing.has(id)) return;
    this.writing.add(id);
    this.said.delete(id);
    if (id === this.openId) this.drawDetail();
    try {
      await quillet.invoke("summarise_meeting", { id });
      this.writing.delete(id);
      this.said.delete(id);
    } catch (e) {
      this.writing.delete(id);
      if (isAbsent(e)) this.can.summarise = false;
      else this.said.set(id, { text: errorText(e), error: true });
    }
    await this.load();
  }

  async exportOne(id) {
    this.say(id, "Exporting…");
    try {
      const file = await quillet.invoke("export_meeting_note", { id });
      this.say(id, "Saved to " + file);
    } catch (e) {
      this.refused(id, "exportOne", e);
    }
  }

  async copy(id) {
    this.say(id, "Copying…");
    try {
      await quillet.invoke("copy_meeting_note_markdown", { id });
      this.say(id, "Copied as Markdown.");
    } catch (e) {
      this.refused(id, "copy", e);
    }
  }

  async exportAll() {
    // Progress and the result are not problems: they do not show as one.
    this.notice.classList.add("said");
    showNotice(this.notice, "Exporting your meeting notes…");
    try {
      const r = await quillet.invoke("export_all_meeting_notes");
      const count = r && Number.isInteger(r.count) ? r.count : 0;
      const skipped = r && Number.isInteger(r.skipped) ? r.skipped : 0;
      let text = (count === 1 ? "1 meeting" : count + " meetings") + " saved to " + (r && r.folder ? r.folder : "your notes folder") + ".";
      if (skipped) text += " " + (skipped === 1 ? "1 meeting has" : skipped + " meetings have") + " no notes yet.";
      showNotice(this.notice, text);
    } catch (e) {
      this.notice.classList.remove("said");
      if (isAbsent(e)) this.exportAllButton.hidden = true;
      showNotice(this.notice, isAbsent(e) ? "" : "The notes were not exported: " + errorText(e));
    }
  }
}
