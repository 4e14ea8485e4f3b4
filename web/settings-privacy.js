// The Privacy section: everything sent off this computer (each request's
// label, where it went, its size and, on demand, what was sent), today's
// total; pausing Nimbo or making it look away now; what the privacy guard
// hid; what an export or another AI tool would get; what the user told
// Nimbo to keep in mind or leave out; and forgetting a person. What was
// sent, captured or typed goes in as text.
import { el, errorText, when, isAbsent } from "./lists.js";
import { read, action, statusLine, problem, said, plural, fieldId, str, box, button } from "./settings-kit.js";
import { guardSentence } from "./words.js";

const count = (n) => (Number.isFinite(n) ? n : 0).toLocaleString("en");


const size = (r) => {
  const parts = [];
  if (Number.isFinite(r.chars) && r.chars > 0) parts.push(count(r.chars) + (r.chars === 1 ? " character" : " characters"));
  if (Number.isFinite(r.seconds) && r.seconds > 0) parts.push(r.seconds.toFixed(1) + " s of audio");
  return parts.join(", ") || "Nothing";
};

function todayLine(t) {
  if (!t || typeof t !== "object") return null;
  const n = Number.isInteger(t.requests) ? t.requests : 0;
  const p = el("p", "egress-today");
  p.textContent = n ? "Today: " + count(n) + (n === 1 ? " request, " : " requests, ") + size(t) + " sent." : "Nothing was sent off this computer today.";
  return p;
}

// The body of one request, read when asked for and shown under its row.
function bodyButton(r, tr) {
  return button("Show", async (e) => {
    const b = e.currentTarget;
    const open = tr.nextElementSibling && tr.nextElementSibling.classList.contains("egress-body-row");
    if (open) {
      tr.nextElementSibling.remove();
      b.textContent = "Show";
      b.setAttribute("aria-expanded", "false");
      return;
    }
    const row = el("tr", "egress-body-row");
    const cell = el("td");
    cell.colSpan = 5;
    row.append(cell);
    tr.after(row);
    try {
      const body = await quillet.invoke("egress_body", { id: r.id });
      cell.append(typeof body === "string" && body ? el("pre", "egress-body", body) : el("p", "empty", "What was sent is no longer kept."));
    } catch (err) {
      cell.append(el("p", "error", errorText(err)));
    }
    b.textContent = "Hide";
    b.setAttribute("aria-expanded", "true");
  }, "Show what was sent: " + (str(r.label) || "this request"));
}

function egressTable(rows) {
  const list = Array.isArray(rows) ? rows.filter((r) => r && Number.isInteger(r.id)) : [];
  if (!list.length) return el("p", "empty", "Nothing has been sent off this computer in the last seven days.");
  const table = el("table", "setting-table egress-log");
  table.append(el("caption", "visually-hidden", "Requests sent off this computer, newest first"));
  const head = el("tr");
  for (const h of ["When", "What", "Where to", "Size", "Sent"]) head.append(el("th", null, h));
  table.append(head);
  for (const r of list) {
    const tr = el("tr", "egress-row");
    const cell = el("td");
    cell.append(bodyButton(r, tr));
    tr.append(el("td", null, when(r.at)), el("td", "egress-label", str(r.label) || str(r.purpose) || "A request"), el("td", "egress-destination", str(r.destination)), el("td", null, size(r)), cell);
    table.append(tr);
  }
  return table;
}

async function egress() {
  const got = await read("list_egress");
  if (!got) return null;
  const b = box("setting-egress", "Everything sent off this computer");
  const body = el("div", "egress-body-box");
  const draw = async (now) => {
    const today = await read("egress_today");
    body.replaceChildren(
      ...[today && !today.error ? todayLine(today.value) : null, now.error ? el("p", "error", errorText(now.error)) : egressTable(now.value)].filter(Boolean),
    );
  };
  await draw(got);
  // Busy while it reads: a row opened meanwhile would vanish with the
  // table it was opened in.
  const refresh = button("Read the log again", async (e) => {
    const b = e.currentTarget;
    b.disabled = true;
    try {
      const now = await read("list_egress");
      if (now) await draw(now);
    } finally {
      b.disabled = false;
    }
  });
  b.append(body, refresh);
  return b;
}

// ---- Pausing and looking away now ----

// What the guard does now, with why it looks away (the newest look-away).
async function guardNow(why) {
  const s = await read("get_guard_state");
  if (!s || s.error) return { state: undefined, text: "" };
  let reason = why;
  if (reason === undefined && s.value === "blinded") {
    const b = await read("list_blind_events");
    reason = b && !b.error && Array.isArray(b.value) ? b.value[0] : undefined;
  }
  return { state: s.value, text: guardSentence(s.value, reason) };
}

// Pausing or looking away does nothing while Nimbo is off, and looking
// away nothing while it is paused: the line says so rather than nothing.
const IDLE = {
  pause_observation: { off: "Nimbo is off, so there is nothing to pause." },
  resume_observation: { off: "Nimbo is off, so there is nothing to resume." },
  blind_now: { off: "Nimbo is off, so it is reading nothing already.", paused: "Nimbo is paused, so it is reading nothing already." },
};

async function pause() {
  const parts = [];
  const p = await read("get_guard_state");
  if (!p) return null;
  const wrap = el("div", "setting setting-pause");
  const line = statusLine();
  if (p.error) problem(line, p.error);
  else said(line, (await guardNow()).text);
  const run = (label, cmd) =>
    button(label, async (e) => {
      // The event's currentTarget is gone once the handler has awaited.
      const b = e.currentTarget;
      b.disabled = true;
      try {
        await quillet.invoke(cmd);
        const now = await guardNow();
        said(line, (IDLE[cmd] || {})[now.state] || now.text);
      } catch (err) {
        if (isAbsent(err)) b.remove();
        else problem(line, err);
      }
      b.disabled = false;
    });
  parts.push(run("Pause Nimbo", "pause_observation"), run("Resume", "resume_observation"), run("Look away now", "blind_now"), line);
  wrap.append(...parts);
  quillet.listen("guard-state", async (ev) => {
    const e = typeof ev === "string" ? (() => { try { return JSON.parse(ev); } catch { return null; } })() : ev;
    if (wrap.isConnected) said(line, (await guardNow(e && typeof e.reason === "string" ? e.reason : undefined)).text);
  });
  return wrap;
}

// ---- What the guard hid ----

function reportLines(r) {
  if (!r || typeof r !== "object") return [];
  const kinds = Array.isArray(r.kinds) ? r.kinds.filter((k) => k && typeof k.label === "string") : [];
  const out = [el("p", null, "Nimbo read " + plural(Number.isInteger(r.events_in_window) ? r.events_in_window : 0, "window", "windows") + " in this time.")];
  if (!kinds.length) out.push(el("p", "empty", "Nothing private had to be hidden."));
  else {
    const ul = el("ul", "setting-items protected-kinds");
    for (const k of kinds) ul.append(el("li", null, k.label + ": hidden " + plural(k.count, "time", "times") + " in " + plural(k.app_count, "app", "apps") + (Number.isFinite(k.last_at) ? ", last " + when(k.last_at) : "")));
    out.push(ul);
  }
  const blind = Array.isArray(r.blind_events) ? r.blind_events.length : 0;
  if (blind) out.push(el("p", "muted", "Nimbo looked away " + plural(blind, "time", "times") + " (listed under Capture)."));
  return out;
}

async function protectedReport() {
  const got = await read("protected_report", { days: 7 });
  if (!got) return null;
  const b = box("setting-protected", "What Nimbo kept out");
  const id = fieldId();
  const lab = el("label", null, "Over the last");
  lab.htmlFor = id;
  const sel = el("select");
  sel.id = id;
  for (const [v, t] of [["1", "day"], ["7", "7 days"], ["30", "30 days"], ["90", "90 days"]]) sel.append(Object.assign(el("option", null, t), { value: v }));
  sel.value = "7";
  const pick = el("div", "setting");
  pick.append(lab, sel);
  const body = el("div", "protected-body");
  const draw = (now) => body.replaceChildren(...(now.error ? [el("p", "error", errorText(now.error))] : reportLines(now.value)));
  draw(got);
  sel.addEventListener("change", async () => {
    const now = await read("protected_report", { days: Number(sel.value) });
    if (now) draw(now);
  });
  b.append(pick, body);
  return b;
}

// ---- What an export gives ----

const POLICY = { minimal: "Minimal: no names or quotes", standard: "Standard", full: "Full: everything" };

function exportLines(v) {
  const out = [el("p", null, "Under the policy “" + (POLICY[v.policy] || "Standard") + "”, another AI tool or an export gets rows like these:")];
  const group = (title, rows, text) => {
    const list = Array.isArray(rows) ? rows.filter((x) => x && typeof x === "object") : [];
    out.push(el("h4", "setting-sub", title));
    if (!list.length) {
      out.push(el("p", "empty", "None."));
      return;
    }
    const ul = el("ul", "setting-items export-rows");
    for (const x of list) ul.append(el("li", null, text(x)));
    out.push(ul);
  };
  const parts = (...xs) => xs.filter((x) => typeof x === "string" && x).join(" · ");
  group("Loops", v.tasks, (t) => parts(str(t.description), str(t.contact), str(t.deadline), str(t.app)) || "A loop with nothing shown");
  group("People", v.people, (p) => parts(str(p.name), str(p.relation), Array.isArray(p.facts) ? p.facts.filter((f) => typeof f === "string").join("; ") : "") || "A person with nothing shown");
  group("Mail", v.mail, (m) => parts(str(m.sender), str(m.summary)) || "A mail with nothing shown");
  return out;
}

async function exportPreview() {
  const got = await read("get_export_policy");
  if (!got) return null;
  const b = box("setting-export-preview", "What an export gives");
  const body = el("div", "export-preview");
  const show = button("Show a preview", async (e) => {
    const btn = e.currentTarget;
    btn.disabled = true;
    try {
      body.replaceChildren(...exportLines((await quillet.invoke("preview_export")) || {}));
    } catch (err) {
      if (isAbsent(err)) b.remove();
      else body.replaceChildren(el("p", "error", errorText(err)));
    }
    btn.disabled = false;
  });
  b.append(show, body);
  return b;
}

// ---- Standing instructions ----

const INSTRUCTION_MAX = 500;

const KINDS = [
  ["about_me", "About you", "Something Nimbo should know about you"],
  ["emphasize", "Bring up more", "Something the briefs should bring up more"],
  ["ignore", "Leave out", "Something the briefs should leave out"],
];

async function instructions() {
  const first = await read("list_instructions", { kind: KINDS[0][0] });
  if (!first) return null;
  const b = box("setting-instructions", "What you told Nimbo");
  for (const [kind, title, prompt] of KINDS) {
    const group = el("fieldset", "setting setting-list instruction-group");
    group.dataset.kind = kind;
    group.append(el("legend", null, title));
    const list = el("div");
    const line = statusLine();
    const draw = async () => {
      const got = await read("list_instructions", { kind });
      const rows = got && Array.isArray(got.value) ? got.value.filter((i) => i && typeof i.id === "string") : [];
      if (got && got.error) list.replaceChildren(el("p", "error", errorText(got.error)));
      else if (!rows.length) list.replaceChildren(el("p", "empty", "Nothing yet."));
      else {
        const ul = el("ul", "setting-items");
        for (const i of rows) {
          const li = el("li", null, str(i.text) + " ");
          li.append(
            button("Remove", async () => {
              try {
                await quillet.invoke("remove_instruction", { id: i.id });
                await draw();
                said(line, "Removed.");
              } catch (err) {
                problem(line, err);
              }
            }, "Remove: " + str(i.text)),
          );
          ul.append(li);
        }
        list.replaceChildren(ul);
      }
    };
    await draw();
    const form = el("form", "setting");
    const id = fieldId();
    const lab = el("label", "visually-hidden", prompt);
    lab.htmlFor = id;
    const input = el("input");
    input.type = "text";
    input.id = id;
    input.placeholder = prompt;
    const add = el("button", "act", "Add");
    add.type = "submit";
    form.append(lab, input, add);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const text = input.value.trim();
      if (!text) return problem(line, "Type what Nimbo should keep in mind first.");
      // Cut here, it would be kept cut without a word: say so and keep it all in the field.
      if (text.length > INSTRUCTION_MAX) return problem(line, "Keep it to " + INSTRUCTION_MAX + " characters; this one has " + text.length.toLocaleString("en-US") + ".");
      try {
        await quillet.invoke("add_instruction", { kind, text });
        input.value = "";
        await draw();
        said(line, "Added.");
      } catch (err) {
        problem(line, err);
      }
    });
    group.append(list, form, line);
    b.append(group);
  }
  return b;
}

// ---- Forgetting a person ----

async function forget() {
  const got = await read("get_people_for_review");
  if (!got) return null;
  const b = box("setting-forget", "Forget a person");
  const people = !got.error && Array.isArray(got.value) ? got.value.filter((p) => p && typeof p.person_id === "string") : [];
  if (got.error) {
    b.append(el("p", "error", errorText(got.error)));
    return b;
  }
  if (!people.length) {
    b.append(el("p", "empty", "Nimbo knows nobody yet."));
    return b;
  }
  const wrap = el("div", "setting");
  const id = fieldId();
  const lab = el("label", null, "Person");
  lab.htmlFor = id;
  const sel = el("select");
  sel.id = id;
  for (const p of people) sel.append(Object.assign(el("option", null, str(p.display_name) || "Someone without a name"), { value: p.person_id }));
  const line = statusLine();
  // Two presses: the second names who goes, so a slip of the list is seen.
  let armed = null;
  const go = button("Forget…", async () => {
    const name = sel.selectedOptions[0] ? sel.selectedOptions[0].textContent : "";
    if (armed !== sel.value) {
      armed = sel.value;
      go.textContent = "Forget " + name + " for good";
      said(line, "Everything Nimbo knows about " + name + " goes; loops and messages stay without the name. Press again to forget.");
      return;
    }
    go.disabled = true;
    try {
      await quillet.invoke("forget_person", { personId: armed });
      // The command answers null either way: the list says whether it went.
      const after = await quillet.invoke("get_people_for_review");
      const still = Array.isArray(after) && after.some((p) => p && p.person_id === armed);
      if (still) problem(line, "Nimbo could not forget " + name + ".");
      else {
        sel.selectedOptions[0].remove();
        said(line, name + " is forgotten.");
      }
    } catch (err) {
      problem(line, err);
    }
    armed = null;
    go.textContent = "Forget…";
    go.disabled = !sel.options.length;
  });
  sel.addEventListener("change", () => {
    armed = null;
    go.textContent = "Forget…";
    said(line, "");
  });
  wrap.append(lab, sel, go, line);
  b.append(wrap);
  return b;
}

// Model answers kept for review, deleted on request.
async function modelAnswers() {
  const got = await read("model_answers_status");
  if (!got || got.error || !got.value) return null;
  const n = Number.isInteger(got.value.count) ? got.value.count : 0;
  const b = box("setting-model-answers", "Model answers kept for review");
  b.append(el("p", null, got.value.enabled ? plural(n, "answer is", "answers are") + " kept." : "Nimbo keeps no model answers for review."));
  b.append(await action("Delete the kept answers", "clear_model_answers", (d) => (Number.isInteger(d) ? plural(d, "answer", "answers") + " deleted." : "Deleted.")));
  return b;
}

export async function privacy() {
  const parts = [];
  for (const build of [pause, egress, protectedReport, exportPreview, instructions, forget, modelAnswers]) {
    try {
      parts.push(await build());
    } catch (e) {
      if (!isAbsent(e)) parts.push(el("p", "error", errorText(e)));
    }
  }
  return parts.filter(Boolean);
}
