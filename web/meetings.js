// The Meetings view: each meeting ahead with the preparation Nimbo keeps
// for it (agenda, questions, who will be there, points likely to come up),
// which the user works on here: answer or skip a question, correct the
// people, add or drop a point, rebuild it all, or open the pre-meeting
// notes, and read the brief Nimbo wrote for it and answer the offer Nimbo
// makes before it. Redrawn whenever a
// preparation or a brief changes. Below them, the notes of past meetings.
// Everything Nimbo or another person wrote goes in as text; a brief's
// Markdown is drawn as DOM.
import { el, button, row, fill, walkable, showNotice, errorText, when, ListView, writtenCase } from "./lists.js";
import { renderMarkdown } from "./markdown.js";
import { MeetingNotes } from "./meeting-notes.js";
import { offerCard } from "./offer-card.js";

// The names typed into the people field, in order, blanks left out.
export function namesOf(text) {
  return String(text)
    .split(",")
    .map((n) => n.trim())
    .filter((n) => n);
}

function heading(text) {
  return writtenCase(el("h3", "meeting-part", text));
}

// A one-field form: Enter or its button sends the trimmed text; an empty
// field sends nothing.
function fieldForm(className, label, placeholder, submitLabel, ctl, onSend, value = "") {
  const form = el("form", className);
  const input = el("input");
  input.type = "text";
  input.value = value;
  input.placeholder = placeholder;
  input.setAttribute("aria-label", label);
  input.dataset.ctl = ctl;
  // Typed but not sent yet: a redraw carries it over (see draw).
  input.addEventListener("input", () => (input.dataset.typed = "1"));
  const send = el("button", "act", submitLabel);
  send.type = "submit";
  form.append(input, send);
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    delete input.dataset.typed;
    onSend(input.value, input);
  });
  return form;
}

export class Meetings extends ListView {
  // `ask(question)` asks a question an offer's choice holds; `openChat(id)`
  // opens the chat another one names.
  constructor({ ask, openChat } = {}) {
    super(document.getElementById("meetings"), document.getElementById("meetings-title"), ["meeting-prep-changed", "meeting-briefs-changed"]);
    this.list = document.getElementById("meetings");
    this.none = document.getElementById("no-meetings");
    this.notice = document.getElementById("meetings-notice");
    // Meetings whose preparation is being rebuilt: task id -> what runs.
    this.busy = new Map();
    this.errors = new Map();
    // task id -> the meeting's brief (null: none); a brief whose command
    // is not there is simply not shown.
    this.briefs = new Map();
    this.openBriefs = new Set();
    // task id -> the offer before that call; answered ones stay away.
    this.offerAsk = ask;
    this.offers = new Map();
    this.decided = new Set();
    // The meeting "open-meeting-prep" asked for, shown once it is drawn.
    this.wanted = null;
    walkable(this.list);
    this.notes = new MeetingNotes({ ask, openChat });
    quillet.listen("open-meeting-prep", (taskId) => {
      if (typeof taskId !== "string" || !taskId) return;
      this.openPrep(taskId);
      if (this.visible) this.load().then(() => this.showWanted());
    });
  }

  // The meeting whose preparation is shown next time the view shows.
  openPrep(taskId) {
    this.wanted = taskId;
  }

  show(fresh) {
    super.show(fresh);
    this.notes.show(false);
    if (this.wanted) this.loading.then(() => this.showWanted());
  }

  hide() {
    super.hide();
    this.notes.hide();
  }

  // The preparation asked for: its meeting takes the focus, its brief opens.
  showWanted() {
    const id = this.wanted;
    const r = id && this.rowOf(id);
    if (!r) return;
    this.wanted = null;
    const brief = r.querySelector("details.meeting-brief");
    if (brief && !brief.open) brief.open = true;
    r.scrollIntoView({ block: "nearest" });
    r.focus();
  }

  async read() {
    let meetings;
    try {
      meetings = await quillet.invoke("upcoming_meetings");
    } catch (e) {
      showNotice(this.notice, "Your meetings could not be read: " + errorText(e));
      return;
    }
    showNotice(this.notice, "");
    const list = Array.isArray(meetings) ? meetings : [];
    const briefs = await Promise.all(
      list.map((m) => (m && typeof m.task_id === "string" ? quillet.invoke("meeting_brief_for", { taskId: m.task_id }).catch(() => null) : null)),
    );
    this.briefs = new Map(list.map((m, i) => [m && m.task_id, briefs[i]]));
    const ids = list.map((m) => m && m.task_id).filter((id) => typeof id === "string" && !this.decided.has(id));
    const offers = await Promise.all(ids.map((taskId) => quillet.invoke("meeting_prep_offer", { taskId }).catch(() => null)));
    this.offers = new Map(ids.map((id, i) => [id, offers[i]]));
    this.draw(list);
  }

  briefPart(id) {
    const b = this.briefs.get(id);
    if (!b || typeof b.message !== "string" || !b.message.trim()) return null;
    const details = el("details", "meeting-brief");
    const summary = el("summary", null, "Nimbo's brief");
    summary.dataset.ctl = id + "|brief";
    const unseen = b.seen_at === null || b.seen_at === undefined;
    if (unseen) summary.append(" ", el("span", "badge", "new"));
    const text = el("div", "brief-text");
    text.append(renderMarkdown(b.message));
    details.append(summary, text);
    details.open = this.openBriefs.has(id);
    // Reading it marks it seen; the badge goes with the next redraw.
    details.addEventListener("toggle", () => {
      if (details.open) this.openBriefs.add(id);
      else this.openBriefs.delete(id);
      if (!details.open || !unseen || b.marking) return;
      b.marking = true;
      quillet.invoke("mark_meeting_brief_seen", { taskId: id }).then(
        () => (b.seen_at = Date.now()),
        () => (b.marking = false),
      );
    });
    return details;
  }

  draw(meetings) {
    const active = document.activeElement;
    const ctl = active && this.list.contains(active) ? active.dataset.ctl : undefined;
    // What the user has selected in the field they are in, typed into yet
    // or not (Ctrl+A before typing over it).
    const selected = ctl && typeof active.selectionStart === "number" ? { start: active.selectionStart, end: active.selectionEnd } : null;
    // A preparation rebuilt in the background must not take away what the
    // user was typing.
    const typed = new Map();
    for (const n of this.list.querySelectorAll("input[data-typed]"))
      typed.set(n.dataset.ctl, { value: n.value, start: n.selectionStart, end: n.selectionEnd });
    const rows = [];
    for (const m of meetings) if (m && typeof m.task_id === "string") rows.push(this.meetingRow(m));
    fill(this.list, rows);
    this.none.hidden = rows.length > 0;
    for (const n of this.list.querySelectorAll("input[data-ctl]")) {
      const t = typed.get(n.dataset.ctl);
      if (!t) continue;
      n.value = t.value;
      n.dataset.typed = "1";
    }
    // Back to the same control of the same meeting, so typing goes on.
    if (ctl) {
      const again = Array.from(this.list.querySelectorAll("[data-ctl]")).find((n) => n.dataset.ctl === ctl);
      if (again) {
        again.focus();
        const t = typed.get(ctl) || selected;
        if (t && again.setSelectionRange) again.setSelectionRange(t.start, t.end);
      }
    }
  }

  meetingRow(m) {
    const id = m.task_id;
    const prep = m.prep && typeof m.prep === "object" ? m.prep : null;
    const r = row(id);
    r.classList.add("meeting");
    r.setAttribute("aria-label", String(m.description || "Meeting"));
    const main = el("div", "loop-main");
    main.appendChild(el("h2", "meeting-title", m.description || "Meeting"));
    const meta = [];
    if (Number.isFinite(m.when)) meta.push(when(m.when));
    if (m.contact) meta.push("with " + m.contact);
    if (m.app_name) meta.push(m.app_name);
    if (meta.length) main.appendChild(el("p", "loop-meta", meta.join(" · ")));
    if (m.proposal) main.appendChild(el("blockquote", "loop-quote", m.proposal));
    const lastTime = (prep && prep.last_time) || m.last_time;
    if (lastTime) main.appendChild(el("p", "meeting-last", "Last time: " + lastTime));
    const brief = this.briefPart(id);
    if (brief) main.appendChild(brief);
    const offer = this.offers.get(id);
    if (offer && typeof offer.question === "string" && !this.decided.has(id)) {
      const decide = async (state) => {
        await quillet.invoke("offer_decided", { id: offer.id, state });
        this.decided.add(id);
      };
      main.appendChild(offerCard(offer, { ask: this.offerAsk, decide }));
    }
    if (!prep) main.appendChild(el("p", "empty", "Nimbo has not prepared this meeting yet."));
    else this.prepParts(main, id, prep);
    r.appendChild(main);

    const status = el("p", "meeting-status");
    status.setAttribute("role", "status");
    const running = this.busy.get(id);
    status.textContent = running || "";
    status.hidden = !running;
    const error = el("p", "error");
    error.setAttribute("role", "alert");
    showNotice(error, this.errors.get(id));
    const actions = el("div", "actions");
    const rebuild = button("Rebuild", null, () => this.run(id, "rebuild_meeting_prep", { taskId: id }, "Nimbo is rebuilding this preparation…"));
    rebuild.dataset.ctl = id + "|rebuild";
    rebuild.disabled = Boolean(running);
    const notes = button("Pre-meeting notes", null, () => this.run(id, "pre_meeting_notes", { taskId: id }));
    notes.dataset.ctl = id + "|notes";
    actions.append(rebuild, notes);
    r.append(actions, status, error);
    return r;
  }

  prepParts(main, id, prep) {
    if (prep.thin) main.appendChild(el("p", "meeting-thin", "Nimbo found little to prepare from."));
    if (prep.agenda) {
      main.appendChild(heading("Agenda"));
      main.appendChild(el("p", "meeting-agenda", prep.agenda));
    }

    const questions = Array.isArray(prep.questions) ? prep.questions : [];
    if (questions.length) {
      main.appendChild(heading("Questions for you"));
      const list = el("ol", "meeting-questions");
      questions.forEach((q, index) => list.appendChild(this.questionItem(id, q, index)));
      main.appendChild(list);
    }

    main.appendChild(heading("Who will be there"));
    const names = Array.isArray(prep.participants) ? prep.participants.map(String) : [];
    main.appendChild(
      fieldForm("meeting-people", "Who will be there, names separated by commas", "Names, separated by commas", "Save people", id + "|people", (text) =>
        this.run(id, "set_prep_participants", { taskId: id, names: namesOf(text) }, "Nimbo is rebuilding this preparation for these people…"), names.join(", ")),
    );

    main.appendChild(heading("Points likely to come up"));
    const points = Array.isArray(prep.predictions) ? prep.predictions : [];
    const list = el("ul", "meeting-points");
    points.forEach((p, index) => {
      if (!p) return;
      const item = el("li", "meeting-point");
      const body = el("div", "point-body");
      body.appendChild(el("p", "point-text", p.point));
      if (p.why) body.appendChild(el("p", "point-why", p.why));
      if (p.say) body.appendChild(el("p", "point-say", "You could say: " + p.say));
      const drop = button("Drop", null, () => this.run(id, "drop_prediction", { taskId: id, index }));
      drop.setAttribute("aria-label", "Drop the point: " + p.point);
      drop.dataset.ctl = id + "|drop|" + index;
      item.append(body, drop);
      list.appendChild(item);
    });
    if (!points.length) main.appendChild(el("p", "empty", "No points yet."));
    main.appendChild(list);
    main.appendChild(
      fieldForm("meeting-add", "Add a point you expect to come up", "A point you expect to come up", "Add point", id + "|add", (text, input) => {
        if (!text.trim()) return;
        input.value = "";
        this.run(id, "add_prediction", { taskId: id, point: text });
      }),
    );
  }

  questionItem(id, q, index) {
    const item = el("li", "meeting-question");
    item.appendChild(el("p", "question-text", q && q.question));
    const answer = q ? q.answer : null;
    if (typeof answer === "string") {
      item.appendChild(el("p", answer ? "question-answer" : "question-skipped", answer ? "Your answer: " + answer : "Skipped"));
      return item;
    }
    const form = fieldForm("meeting-answer", "Your answer to: " + (q && q.question), "Your answer…", "Answer", id + "|answer|" + index, (text) => {
      if (!text.trim()) return;
      this.run(id, "answer_prep_question", { taskId: id, index, answer: text }, "Nimbo is rebuilding this preparation with your answer…");
    });
    const skip = button("Skip", null, () => this.run(id, "skip_prep_question", { taskId: id, index }, "Nimbo is rebuilding this preparation without that question…"));
    skip.dataset.ctl = id + "|skip|" + index;
    form.appendChild(skip);
    item.appendChild(form);
    return item;
  }

  rowOf(id) {
    return Array.from(this.list.querySelectorAll(":scope > li.row")).find((r) => r.dataset.key === id);
  }

  // With a label the action is a rebuild, which takes as long as a model
  // call: the meeting says so meanwhile and takes no second one. The error
  // of a meeting's last action stays shown until its next one.
  async run(id, cmd, args, label) {
    if (label) {
      if (this.busy.has(id)) return;
      this.busy.set(id, label);
      const r = this.rowOf(id);
      if (r) {
        showNotice(r.querySelector(".meeting-status"), label);
        r.querySelector('[data-ctl$="|rebuild"]').disabled = true;
      }
    }
    this.errors.delete(id);
    try {
      await quillet.invoke(cmd, args);
    } catch (e) {
      this.errors.set(id, errorText(e));
    }
    if (label) this.busy.delete(id);
    await this.load();
  }
}
