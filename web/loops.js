// The Loops view: every loop in the store's order with the document it is
// worked in and whether it is kept; done, snooze, keep, dismiss and reopen
// from buttons or the focused row's letters; and the check-in questions,
// where a line is first understood, then applied (or "It happened").
import { el, button, row, fill, walkable, choices, laterChoices, showNotice, errorText, when, ListView } from "./lists.js";

const STATUS = { snoozed: "Snoozed", done: "Done" };

// What Nimbo understood from a check-in line, in words.
function understoodText(p) {
  const parts = [];
  if (p.outcome === "happened") parts.push("It happened.");
  else if (p.outcome === "moved") parts.push(p.moved_to ? "It moved to " + p.moved_to + "." : "It moved.");
  else if (p.outcome === "off") parts.push("It is off.");
  else parts.push("Nimbo is not sure what happened.");
  for (const d of Array.isArray(p.done) ? p.done : []) if (d && d.description) parts.push("Also done: " + d.description + ".");
  for (const n of Array.isArray(p.new) ? p.new : []) if (n && n.text) parts.push("New loop: " + n.text + (n.due ? " (" + n.due + ")" : "") + ".");
  if (p.offer_label) parts.push(String(p.offer_label));
  if (p.ask) parts.push(String(p.ask));
  return parts.join(" ");
}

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
    walkable(this.checkins, {
      open: (r) => {
        const input = r.querySelector("input");
        if (input) input.focus();
      },
    });
  }

  async read() {
    const [tasks, kept, work, checkins] = await Promise.allSettled([
      quillet.invoke("list_tasks"),
      quillet.invoke("task_kept_times"),
      quillet.invoke("artifact_work"),
      quillet.invoke("list_checkins"),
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
      const more = el("div", "loop-more");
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
    try {
      await quillet.invoke(cmd, args);
      showNotice(this.notice, "");
    } catch (e) {
      showNotice(this.notice, errorText(e));
    }
    await this.load();
  }

  drawCheckins(cards) {
    const rows = [];
    for (const c of cards) {
      if (!c || typeof c.task_id !== "string") continue;
      rows.push(this.checkinRow(c));
    }
    fill(this.checkins, rows);
    this.checkinsBox.hidden = rows.length === 0;
  }

  checkinRow(c) {
    const r = row(c.task_id);
    r.classList.add("checkin");
    r.appendChild(el("p", "checkin-question", c.question || c.description));
    if (c.quote) r.appendChild(el("blockquote", "loop-quote", c.quote));
    const form = el("form", "checkin-form");
    const input = el("input");
    input.type = "text";
    input.setAttribute("aria-label", "What happened with " + (c.description || "this"));
    input.placeholder = "Tell Nimbo what happened…";
    const tell = el("button", "act", "Tell Nimbo");
    tell.type = "submit";
    const happened = button("It happened", null, () => this.runCheckin(r, "checkin_happened", { taskId: c.task_id }));
    form.append(input, tell, happened);
    const understood = el("div", "understood");
    understood.hidden = true;
    const error = el("p", "error");
    error.setAttribute("role", "alert");
    error.hidden = true;
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const line = input.value;
      showNotice(error, "");
      tell.disabled = true;
      try {
        const proposal = await quillet.invoke("checkin_understand", { taskId: c.task_id, line });
        understood.replaceChildren(
          el("p", "understood-text", understoodText(proposal || {})),
          button("Apply", null, () => this.runCheckin(r, "checkin_apply", { taskId: c.task_id, line, proposal })),
          button("Not quite", null, () => {
            understood.hidden = true;
            input.focus();
          }),
        );
        understood.hidden = false;
        understood.querySelector("button").focus();
      } catch (err) {
        showNotice(error, errorText(err));
      } finally {
        tell.disabled = false;
      }
    });
    r.append(form, understood, error);
    return r;
  }

  async runCheckin(r, cmd, args) {
    const error = r.querySelector(".error");
    try {
      await quillet.invoke(cmd, args);
    } catch (e) {
      showNotice(error, errorText(e));
      return;
    }
    await this.load();
  }
}
