// The Loops view: every loop in the store's order with the document it is
// worked in and whether it is kept; done, snooze, keep, dismiss and reopen
// from buttons or the focused row's letters; Nimbo's help, a question
// about the loop or a hand-off to a coding agent; and the check-in
// questions, where a line is first understood, then applied (or "It
// happened").
import { el, button, row, fill, walkable, choices, laterChoices, showNotice, errorText, afterward, when, ListView } from "./lists.js";
import { checkinRow, focusLine, undoRows } from "./checkins.js";
import { loopHelp } from "./task-help.js";

const STATUS = { snoozed: "Snoozed", done: "Done" };

export class Loops extends ListView {
  constructor() {
    super(document.getElementById("loops"), document.getElementById("tasks-title"), ["tasks-changed", "checkins-changed"]);
    this.list = document.getElementById("loops");
    this.none = document.getElementById("no-loops");
    this.notice = document.getElementById("tasks-notice");
    this.checkinsBox = document.getElementById("checkins-box");
    this.checkins = document.getElementById("checkins");
    walkable(this.list, {
      open: (r) => {
        const more = r.querySelector(".loop-more");
        if (more) more.hidden = !more.hidden;
      },
      act: (r, key) => this.letter(r, key),
    });
    walkable(this.checkins, { open: focusLine });
  }

  // The next show lands on this loop's check-in line instead of the first loop.
  openCheckin(id) {
    this.wantedCheckin = id;
  }

  show(fresh) {
    const id = this.wantedCheckin;
    this.wantedCheckin = null;
    if (!id) return super.show(fresh);
    this.visible = true;
    this.load().then(() => {
      const r = [...this.checkins.querySelectorAll(":scope > li.row")].find((x) => x.dataset.key === id);
      if (r) focusLine(r);
      else super.show(fresh);
    });
  }

  async read() {
    const [tasks, kept, work, checkins, progress] = await Promise.allSettled([
      quillet.invoke("list_tasks"),
      quillet.invoke("task_kept_times"),
      quillet.invoke("artifact_work"),
      // Every open check-in, the late ones never asked about too; the inbox
      // panel keeps to the few asked now.
      quillet.invoke("list_checkins_open").catch(() => quillet.invoke("list_checkins")),
      quillet.invoke("task_progress"),
    ]);
    if (tasks.status === "rejected") {
      showNotice(this.notice, "Your loops could not be read: " + errorText(tasks.reason));
      return;
    }
    showNotice(this.notice, "");
    const keptAt = kept.status === "fulfilled" && kept.value && typeof kept.value === "object" ? kept.value : {};
    const workOf = new Map();
    if (work.status === "fulfilled" && Array.isArray(work.value))
      for (const w of work.value) {
        if (!w || typeof w.task_id !== "string") continue;
        if (!workOf.has(w.task_id)) workOf.set(w.task_id, []);
        workOf.get(w.task_id).push(w);
      }
    // Work Nimbo thinks is finished: the user confirms with Done or says
    // it is not finished yet.
    this.finished = new Map();
    if (progress.status === "fulfilled" && Array.isArray(progress.value))
      for (const p of progress.value)
        if (p && typeof p.task_id === "string" && p.state === "looks_finished" && !this.finished.has(p.task_id)) this.finished.set(p.task_id, p);
    this.draw(Array.isArray(tasks.value) ? tasks.value : [], keptAt, workOf);
    this.drawCheckins(checkins.status === "fulfilled" && Array.isArray(checkins.value) ? checkins.value : []);
  }

  draw(tasks, keptAt, workOf) {
    const rows = [];
    for (const t of tasks) {
      if (!t || typeof t.id !== "string") continue;
      const r = row(t.id);
      r.classList.add("loop");
      r.dataset.status = String(t.status);
      const main = el("div", "loop-main");
      main.appendChild(el("p", "loop-desc", t.description));
      const meta = [];
      if (t.contact) meta.push(t.contact);
      const where = t.source_site || t.source_app_name;
      if (where) meta.push(where);
      if (t.deadline_label) meta.push("due " + t.deadline_label);
      else if (Number.isFinite(t.deadline_ts)) meta.push("due " + when(t.deadline_ts));
      if (t.status === "snoozed" && Number.isFinite(t.snoozed_until)) meta.push("snoozed until " + when(t.snoozed_until));
      main.appendChild(el("p", "loop-meta", meta.join(" · ")));
      for (const w of (workOf.get(t.id) || []).slice(0, 2))
        main.appendChild(el("p", "loop-work", "Working in " + w.artifact + (w.app_name ? " · " + w.app_name : "")));
      const done = this.finished && t.status !== "done" ? this.finished.get(t.id) : null;
      if (done) {
        const why = typeof done.signal_reason === "string" && done.signal_reason ? done.signal_reason : typeof done.signal_evidence === "string" ? done.signal_evidence : "";
        main.appendChild(el("p", "loop-work", "Looks finished" + (done.artifact ? ": " + done.artifact : "") + (why ? " · " + why : "")));
      }
      const more = el("div", "loop-more");
      more.dataset.rowDetail = "";
      more.hidden = true;
      if (t.source_snippet) more.appendChild(el("blockquote", "loop-quote", t.source_snippet));
      if (t.reasoning) more.appendChild(el("p", "loop-why", t.reasoning));
      main.appendChild(more);
      r.appendChild(main);
      const marks = el("div", "loop-marks");
      if (STATUS[t.status]) marks.appendChild(el("span", "badge badge-" + t.status, STATUS[t.status]));
      if (Object.prototype.hasOwnProperty.call(keptAt, t.id)) {
        const k = el("span", "badge badge-kept", "Kept");
        k.title = "Kept " + when(Number(keptAt[t.id]));
        marks.appendChild(k);
      }
      r.appendChild(marks);
      r.appendChild(this.actions(t));
      if (t.status !== "done") {
        const help = loopHelp(t, this.notice);
        r.lastChild.append(...help.buttons);
        main.appendChild(help.slot);
      }
      r.dataset.name = String(t.description || "");
      r.setAttribute("aria-label", t.description + (STATUS[t.status] ? ", " + STATUS[t.status].toLowerCase() : ""));
      rows.push(r);
    }
    fill(this.list, rows);
    this.none.hidden = rows.length > 0;
  }

  actions(t) {
    const box = el("div", "actions");
    if (t.status === "done") {
      box.appendChild(button("Reopen", null, () => this.run("reopen_task", { id: t.id })));
      return box;
    }
    box.append(
      button("Done", "d", () => this.run("mark_task_done", { id: t.id })),
      button("Snooze", "s", (e) => this.snooze(e.target.closest("li.row"), t.id)),
      button("Keep", "k", () => this.run("keep_task", { id: t.id })),
      button("Dismiss", "x", () => this.run("dismiss_task", { id: t.id })),
    );
    if (this.finished && this.finished.has(t.id)) {
      const notYet = button("Not finished yet", null, () => this.run("progress_not_yet", { taskId: t.id }));
      notYet.setAttribute("aria-label", "Not finished yet: " + t.description);
      box.appendChild(notYet);
    }
    return box;
  }

  letter(r, key) {
    if (r.dataset.status === "done") return false;
    const id = r.dataset.key;
    if (key === "d") this.run("mark_task_done", { id });
    else if (key === "s") this.snooze(r, id);
    else if (key === "k") this.run("keep_task", { id });
    else if (key === "x") this.run("dismiss_task", { id });
    else return false;
    return true;
  }

  snooze(r, id) {
    choices(r, laterChoices(), (untilTs) => {
      r.focus();
      this.run("snooze_task", { id, untilTs });
    });
  }

  async run(cmd, args) {
    await afterward(() => quillet.invoke(cmd, args), () => this.load(), this.notice);
  }

  drawCheckins(cards) {
    const rows = [];
    for (const c of cards) {
      if (!c || typeof c.task_id !== "string") continue;
      rows.push(checkinRow(c, () => this.load()));
    }
    rows.push(...undoRows(() => this.load()));
    fill(this.checkins, rows);
    this.checkinsBox.hidden = rows.length === 0;
  }
}
