// The check-in questions, as the Loops view and the inbox panel ask them:
// a line is first understood (what happened, the loops it closes and the
// loops it opens), then applied; or "It happened" at once. An answer given
// here can be taken back for a day.
import { el, button, row, showNotice, errorText } from "./lists.js";

// The answers given on this page: task id -> {description, at}. The back
// end keeps each answer's undo for 24 hours.
const UNDO_MS = 86400000;
const answered = new Map();

// One row per answer that can still be taken back, after the questions.
export function undoRows(reload, now = Date.now()) {
  const rows = [];
  for (const [id, a] of answered) {
    if (now - a.at > UNDO_MS) {
      answered.delete(id);
      continue;
    }
    const r = row("answered:" + id);
    r.classList.add("checkin", "checkin-answered");
    r.appendChild(el("p", "checkin-question", "You answered “" + a.description + "”."));
    const error = el("p", "error");
    error.setAttribute("role", "alert");
    error.hidden = true;
    const undo = button("Undo", null, async () => {
      try {
        await quillet.invoke("checkin_undo", { taskId: id });
      } catch (e) {
        // Too late, or already taken back: the row goes on the next reload.
        answered.delete(id);
        showNotice(error, errorText(e));
        return;
      }
      answered.delete(id);
      await reload();
    });
    undo.setAttribute("aria-label", "Undo your answer to " + a.description);
    r.append(undo, error);
    rows.push(r);
  }
  return rows;
}

// What Nimbo understood from a check-in line, in words.
export function understoodText(p) {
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

// One check-in card as a row; `reload` runs once an answer was applied.
export function checkinRow(c, reload) {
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
  const error = el("p", "error");
  error.setAttribute("role", "alert");
  error.hidden = true;
  const run = async (cmd, args) => {
    try {
      await quillet.invoke(cmd, args);
    } catch (e) {
      showNotice(error, errorText(e));
      return;
    }
    if (cmd !== "checkin_later") answered.set(c.task_id, { description: c.description || c.question || "this check-in", at: Date.now() });
    await reload();
  };
  const happened = button("It happened", null, () => run("checkin_happened", { taskId: c.task_id }));
  // Asked again later; the row goes until then.
  const later = button("Ask me later", null, () => run("checkin_later", { taskId: c.task_id }));
  form.append(input, tell, happened, later);
  const understood = el("div", "understood");
  understood.hidden = true;
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const line = input.value;
    showNotice(error, "");
    tell.disabled = true;
    try {
      const proposal = await quillet.invoke("checkin_understand", { taskId: c.task_id, line });
      understood.replaceChildren(
        el("p", "understood-text", understoodText(proposal || {})),
        button("Apply", null, () => run("checkin_apply", { taskId: c.task_id, line, proposal })),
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

// Enter on a check-in goes to its line.
export function focusLine(r) {
  const input = r && r.querySelector("input");
  if (input) input.focus();
}
