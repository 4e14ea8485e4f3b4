// The page "What Nimbo learned": the measured portrait with the traits
// Nimbo believes about the user, the playbook of procedures, and the
// writing skills compiled from posts. The user confirms, rejects, teaches,
// edits, compiles and deletes here. Everything a model wrote or a capture
// read goes in as text; SKILL.md is shown as plain text.
import { el, button, showNotice, errorText, when } from "./lists.js";
import { leaveWhenOff } from "./features.js";

leaveWhenOff("screen_memory");

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (Number.isFinite(v) ? v : 0);
const notice = $("notice");
const status = (text) => { $("status").textContent = text || ""; };

// Runs one command; a refusal's sentence goes to `where` (the page's notice
// by default). True when it went through.
async function run(cmd, args, where = notice) {
  try {
    await quillet.invoke(cmd, args);
    showNotice(where, "");
    return true;
  } catch (e) {
    showNotice(where, errorText(e));
    return false;
  }
}

// After a list is drawn again, the focus goes back to the element with the
// same id (or label), else to the fallback.
function refocus(selector, fallback) {
  const target = selector && document.querySelector(selector);
  (target || fallback).focus();
}
const sameLabel = (node) => {
  const label = node && node.getAttribute && node.getAttribute("aria-label");
  return label ? `[aria-label="${CSS.escape(label)}"]` : null;
};

// ---- the portrait ----

const minutes = (m) => (m >= 60 ? `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, "0")}m` : `${m}m`);

function drawNumbers(snapshot) {
  const dl = $("numbers");
  dl.replaceChildren();
  const measured = !!snapshot && typeof snapshot === "object";
  $("no-portrait").hidden = measured;
  $("projects-title").hidden = !measured;
  $("projects").replaceChildren();
  $("no-projects").hidden = true;
  if (!measured) return;
  const m = snapshot.measured || {};
  const r = m.rhythm || {};
  const f = m.focus || {};
  const apps = arr(m.by_app).filter((s) => s && str(s.name)).slice(0, 3);
  const rows = [
    ["Days measured", `${num(m.active_days)} active of ${num(m.span_days)}`],
    ["A usual day", str(r.usual_start) && str(r.usual_end) ? `${r.usual_start}–${r.usual_end}, ${minutes(num(r.minutes_per_day))} of work` : ""],
    ["Busiest hours", str(r.peak)],
    ["Focus", num(f.stretches) ? `${num(f.stretches)} stretches, median ${minutes(num(f.median_minutes))}` : ""],
    ["Most time in", apps.map((s) => `${s.name} ${num(s.pct)}%`).join(", ")],
    ["Measured", Number.isFinite(snapshot.at) ? when(snapshot.at) : ""],
  ];
  for (const [label, value] of rows) {
    if (!value) continue;
    dl.append(el("dt", null, label), el("dd", null, value));
  }
  const projects = arr(snapshot.projects).filter((p) => p && str(p.name));
  $("projects").replaceChildren(
    ...projects.map((p) => {
      const li = el("li", "project");
      li.append(el("span", "item-title", p.name));
      const bits = [`${minutes(num(p.minutes))} (${num(p.pct)}%)`, `${num(p.days)} of ${num(p.of_days)} days`];
      if (str(p.usual_time)) bits.push("usually " + p.usual_time);
      li.append(el("span", "item-meta", " " + bits.join(" · ")));
      const includes = arr(p.includes).filter((i) => typeof i === "string");
      if (includes.length) li.append(el("p", "item-meta", "Includes " + includes.join(", ")));
      return li;
    }),
  );
  $("no-projects").hidden = projects.length > 0;
}

const TRAIT_STATUS = { active: "", rejected: "you rejected this", retired: "no longer seen" };

function traitItem(t) {
  const li = el("li", "item");
  li.dataset.status = str(t.status);
  li.append(el("p", "item-title", str(t.statement)));
  if (str(t.detail)) li.append(el("p", "item-body", t.detail));
  const bits = [str(t.kind).replace(/_/g, " ")];
  if (t.confidence === "user_confirmed") bits.push("you confirmed");
  if (TRAIT_STATUS[t.status]) bits.push(TRAIT_STATUS[t.status]);
  if (num(t.times_seen) > 1) bits.push(`seen ${t.times_seen} times`);
  li.append(el("p", "item-meta", bits.filter(Boolean).join(" · ")));
  const evidence = arr(t.evidence).filter((e) => typeof e === "string" && e);
  if (evidence.length) {
    const ul = el("ul", "evidence");
    ul.append(...evidence.slice(0, 4).map((e) => el("li", null, e)));
    li.append(ul);
  }
  const actions = el("div", "actions");
  const what = str(t.statement);
  if (!(t.status === "active" && t.confidence === "user_confirmed")) {
    const b = button("Confirm", null, (e) => traitAct("confirm_trait", t.id, e.currentTarget));
    b.setAttribute("aria-label", `Confirm: ${what}`);
    actions.append(b);
  }
  if (t.status !== "rejected") {
    const b = button("Reject", null, (e) => traitAct("reject_trait", t.id, e.currentTarget));
    b.setAttribute("aria-label", `Reject: ${what}`);
    actions.append(b);
  }
  li.append(actions);
  return li;
}

async function loadPortrait() {
  let view = null;
  try {
    view = await quillet.invoke("get_portrait");
  } catch (e) {
    showNotice(notice, "The portrait could not be read: " + errorText(e));
  }
  drawNumbers(view && view.snapshot);
  const traits = arr(view && view.traits).filter((t) => t && typeof t.id === "string");
  $("traits").replaceChildren(...traits.map(traitItem));
  $("no-traits").hidden = traits.length > 0;
}

async function traitAct(cmd, id, from) {
  const label = from.getAttribute("aria-label").replace(/^[^:]*: /, "");
  await run(cmd, { id });
  await loadPortrait();
  // The item's remaining button, else the list's heading.
  const li = [...$("traits").children].find((n) => n.querySelector(".item-title").textContent === label);
  refocus(null, (li && li.querySelector("button")) || $("traits-title"));
}

$("refresh-portrait").addEventListener("click", async () => {
  if (await run("refresh_portrait_now")) status("Nimbo will measure your work again shortly.");
});

// ---- the playbook ----

const ORIGIN = { user: "you taught this", learned: "learned" };

function procedureItem(p) {
  const li = el("li", "item");
  li.dataset.status = str(p.status);
  li.dataset.id = p.id;
  const head = el("p", "item-title", str(p.title));
  li.append(head);
  if (str(p.body)) li.append(el("p", "item-body", p.body));
  const steps = arr(p.steps).filter((s) => typeof s === "string" && s);
  if (steps.length) {
    const ol = el("ol", "steps");
    ol.append(...steps.map((s) => el("li", null, s)));
    li.append(ol);
  }
  const bits = [str(p.kind), str(p.scope), str(p.person)];
  bits.push(p.confidence === "user_confirmed" && p.origin !== "user" ? "you confirmed" : ORIGIN[p.origin] || str(p.origin));
  if (p.status === "rejected") bits.push("you rejected this");
  else if (p.status !== "active") bits.push(str(p.retired_reason) ? `retired: ${p.retired_reason}` : str(p.status));
  if (num(p.support)) bits.push(`${p.support} for`);
  if (num(p.against)) bits.push(`${p.against} against`);
  li.append(el("p", "item-meta", bits.filter(Boolean).join(" · ")));
  const examples = arr(p.examples).filter((e) => e && str(e.excerpt));
  if (examples.length) {
    const ul = el("ul", "evidence");
    for (const e of examples.slice(0, 4)) {
      const item = el("li", e.stance === "against" ? "against" : null);
      if (e.stance === "against") item.append(el("span", "stance", "Against: "));
      item.append(el("q", null, e.excerpt));
      if (Number.isFinite(e.seen_at) && e.seen_at > 0) item.append(el("span", "item-meta", " " + when(e.seen_at)));
      ul.append(item);
    }
    li.append(ul);
  }
  const actions = el("div", "actions");
  const what = str(p.title);
  const add = (label, fn) => {
    const b = button(label, null, fn);
    b.setAttribute("aria-label", `${label}: ${what}`);
    actions.append(b);
  };
  if (!(p.status === "active" && p.confidence === "user_confirmed")) add("Confirm", (e) => procedureAct("confirm_procedure", p, e.currentTarget));
  if (p.status !== "rejected") add("Reject", (e) => procedureAct("reject_procedure", p, e.currentTarget));
  add("Edit", () => openEdit(li, p));
  li.append(actions);
  return li;
}

let procedures = [];

async function loadProcedures() {
  try {
    procedures = arr(await quillet.invoke("list_procedures")).filter((p) => p && typeof p.id === "string");
  } catch (e) {
    procedures = [];
    showNotice(notice, "The playbook could not be read: " + errorText(e));
  }
  $("procedures").replaceChildren(...procedures.map(procedureItem));
  $("no-procedures").hidden = procedures.length > 0;
}

async function procedureAct(cmd, p, from) {
  const selector = sameLabel(from);
  await run(cmd, { id: p.id });
  await loadProcedures();
  const li = $("procedures").querySelector(`li[data-id="${CSS.escape(p.id)}"]`);
  refocus(selector, (li && li.querySelector("button")) || $("playbook-title"));
}

const lines = (text) => text.split("\n").map((s) => s.trim()).filter(Boolean);

// The edit form takes the item's place until it is saved or put away.
function openEdit(li, p) {
  const form = el("form", "edit-form");
  form.setAttribute("aria-label", `Edit: ${str(p.title)}`);
  const field = (label, node) => {
    const l = el("label", null, label + " ");
    l.append(node);
    form.append(l);
    return node;
  };
  const title = field("What it is", el("input"));
  title.type = "text";
  title.value = str(p.title);
  const body = field("More about it", el("textarea"));
  body.rows = 2;
  body.value = str(p.body);
  const steps = field("Steps, one a line", el("textarea"));
  steps.rows = 3;
  steps.value = arr(p.steps).join("\n");
  const problem = el("p", "notice");
  problem.setAttribute("role", "alert");
  problem.hidden = true;
  const row = el("div", "form-actions");
  const save = el("button", "act", "Save");
  save.type = "submit";
  const cancel = el("button", "act", "Cancel");
  cancel.type = "button";
  row.append(save, cancel);
  form.append(problem, row);
  const close = () => {
    form.replaceWith(li);
    li.querySelector("button[aria-label^='Edit']").focus();
  };
  cancel.addEventListener("click", close);
  form.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  });
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (!(await run("edit_procedure", { id: p.id, title: title.value, body: body.value, steps: lines(steps.value) }, problem))) return;
    await loadProcedures();
    refocus(`#procedures li[data-id="${CSS.escape(p.id)}"] button`, $("playbook-title"));
  });
  li.replaceWith(form);
  title.focus();
}

$("learn-now").addEventListener("click", async () => {
  if (await run("learn_procedures_now")) status("Nimbo will look for new procedures shortly.");
});

function showTeach(open) {
  $("teach-form").hidden = !open;
  $("teach-open").setAttribute("aria-expanded", String(open));
  showNotice($("teach-notice"), "");
  if (open) $("teach-kind").focus();
  else $("teach-open").focus();
}
$("teach-open").addEventListener("click", () => showTeach($("teach-form").hidden));
$("teach-cancel").addEventListener("click", () => showTeach(false));
$("teach-form").addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    e.preventDefault();
    showTeach(false);
  }
});
$("teach-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  let id = null;
  try {
    id = await quillet.invoke("teach_procedure", {
      kind: $("teach-kind").value, scope: $("teach-scope").value.trim(), title: $("teach-name").value,
      body: $("teach-body").value.trim(), steps: lines($("teach-steps").value),
    });
  } catch (err) {
    showNotice($("teach-notice"), errorText(err));
    return;
  }
  for (const f of ["teach-scope", "teach-name", "teach-body", "teach-steps"]) $(f).value = "";
  $("teach-form").hidden = true;
  $("teach-open").setAttribute("aria-expanded", "false");
  await loadProcedures();
  refocus(typeof id === "string" ? `#procedures li[data-id="${CSS.escape(id)}"] button` : null, $("teach-open"));
});

// ---- writing skills ----

const HINTS = {
  voice: "Leave it empty for your posts on X, or write linkedin for yours on LinkedIn.",
  style: "The author's handle, name or profile link.",
  taste: "Leave it empty for what you saved and liked on X, or write linkedin.",
  pattern: "The collection's name.",
};
const KIND_NAMES = { voice: "Voice", style: "Style", taste: "Taste", pattern: "Pattern" };

function showHint() {
  $("compile-hint").textContent = HINTS[$("compile-kind").value] || "";
}
$("compile-kind").addEventListener("change", showHint);
showHint();

let skills = [];
let openSkill = null; // the id whose detail is shown

function skillItem(s) {
  const li = el("li", "item");
  li.dataset.id = s.id;
  li.append(el("p", "item-title", str(s.name) || s.id));
  const bits = [KIND_NAMES[s.kind] || str(s.kind), `version ${num(s.version)}`, `${num(s.posts)} posts`];
  if (num(s.compiled_at)) bits.push("compiled " + when(s.compiled_at));
  if (s.compiling) bits.push("compiling now…");
  li.append(el("p", "item-meta", bits.join(" · ")));
  const actions = el("div", "actions");
  const b = button("Open", null, () => showSkill(s.id));
  b.setAttribute("aria-label", `Open: ${str(s.name) || s.id}`);
  actions.append(b);
  li.append(actions);
  return li;
}

async function loadSkills() {
  try {
    skills = arr(await quillet.invoke("list_skills")).filter((s) => s && typeof s.id === "string");
  } catch (e) {
    skills = [];
    showNotice(notice, "The skills could not be read: " + errorText(e));
  }
  $("skills").replaceChildren(...skills.map(skillItem));
  $("no-skills").hidden = skills.length > 0;
}

// "## Title" lines outside code fences, with a trailing "(pinned)" dropped:
// the sections the user may rewrite, and what each holds now.
const OWN = ["measured", "how to use this skill"];
function sections(md) {
  const out = [];
  let fence = false;
  let current = null;
  for (const line of md.split(/\r?\n/)) {
    if (/^\s*```/.test(line)) fence = !fence;
    if (!fence && line.startsWith("## ")) {
      const title = line.slice(3).trim().replace(/\(pinned\)$/, "").trim();
      current = { title, body: [] };
      out.push(current);
    } else if (current) {
      current.body.push(line);
    }
  }
  return out
    .filter((s) => s.title && !OWN.includes(s.title.toLowerCase()))
    .map((s) => ({ title: s.title, body: s.body.join("\n").trim() }));
}

let shownSections = [];

async function showSkill(id, focus = true) {
  let detail;
  try {
    detail = await quillet.invoke("skill_detail", { id });
  } catch (e) {
    showNotice(notice, errorText(e));
    return;
  }
  openSkill = id;
  const s = detail && detail.skill;
  $("skill-name").textContent = (s && str(s.name)) || id;
  const bits = [];
  if (s) bits.push(KIND_NAMES[s.kind] || str(s.kind), `version ${num(s.version)}`, `${num(s.posts)} posts`);
  if (s && s.source && str(s.source.label)) bits.push("from " + s.source.label);
  $("skill-meta").textContent = bits.join(" · ");
  const md = str(detail && detail.skill_md);
  $("skill-md").textContent = md;
  const versions = arr(detail && detail.versions).filter(Number.isFinite);
  $("skill-versions").textContent = versions.length ? versions.map((v) => `version ${v}`).join(", ") : "None kept.";
  const posts = arr(detail && detail.posts).filter((p) => p && typeof p.id === "string");
  $("skill-posts").replaceChildren(
    ...posts.map((p) => {
      const li = el("li", "post");
      const who = str(p.author) || (str(p.handle) ? "@" + p.handle : "");
      if (who) li.append(el("span", "item-title", who + " "));
      li.append(el("q", null, str(p.text)));
      return li;
    }),
  );
  if (!posts.length) $("skill-posts").append(el("li", "empty", "None."));
  shownSections = sections(md);
  const pick = $("section-pick");
  pick.replaceChildren(...shownSections.map((sec, i) => {
    const o = el("option", null, sec.title);
    o.value = String(i);
    return o;
  }));
  $("section-form").hidden = shownSections.length === 0;
  $("section-body").value = shownSections.length ? shownSections[0].body : "";
  showNotice($("section-notice"), "");
  $("delete-confirm").hidden = true;
  $("skill").hidden = false;
  if (focus) $("skill-name").focus();
}

function closeSkill() {
  const id = openSkill;
  openSkill = null;
  $("skill").hidden = true;
  refocus(id ? `#skills li[data-id="${CSS.escape(id)}"] button` : null, $("skills-title"));
}

$("section-pick").addEventListener("change", () => {
  const sec = shownSections[Number($("section-pick").value)];
  $("section-body").value = sec ? sec.body : "";
});
$("section-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const sec = shownSections[Number($("section-pick").value)];
  if (!sec || !openSkill) return;
  const ok = await run("save_skill_section", { id: openSkill, title: sec.title, body: $("section-body").value }, $("section-notice"));
  if (!ok) return;
  await showSkill(openSkill, false);
  status(`Saved "${sec.title}" as your own.`);
  $("section-save").focus();
});
$("skill-folder").addEventListener("click", () => openSkill && run("open_skill_folder", { id: openSkill }));
$("skill-close").addEventListener("click", closeSkill);
$("skill").addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !e.target.closest("form")) {
    e.preventDefault();
    closeSkill();
  }
});
$("skill-delete").addEventListener("click", () => {
  $("delete-confirm").hidden = false;
  $("delete-no").focus();
});
$("delete-no").addEventListener("click", () => {
  $("delete-confirm").hidden = true;
  $("skill-delete").focus();
});
$("delete-yes").addEventListener("click", async () => {
  if (!openSkill || !(await run("delete_skill", { id: openSkill }))) return;
  openSkill = null;
  $("skill").hidden = true;
  await loadSkills();
  status("The skill is deleted.");
  $("skills-title").focus();
});

$("compile-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const kind = $("compile-kind").value;
  if (!(await run("compile_skill", { kind, source: $("compile-source").value.trim() }))) return;
  status(`Compiling the ${kind} skill… this takes a minute.`);
  await loadSkills();
});

// The end of a compile: the list again, and what happened.
quillet.listen("skills-changed", async (p) => {
  await loadSkills();
  if (p && p.ok === false) {
    showNotice(notice, str(p.error) || "The skill could not be compiled.");
    status("");
  } else if (p && typeof p.id === "string") {
    const s = skills.find((x) => x.id === p.id);
    status(`${(s && str(s.name)) || p.id} is ready: version ${num(p.version)}.`);
    if (openSkill === p.id) await showSkill(p.id, false);
  }
});
quillet.listen("portrait-changed", () => loadPortrait());
quillet.listen("procedures-changed", () => loadProcedures());

(async function start() {
  try {
    await quillet.ready;
  } catch (_) {}
  await Promise.all([loadPortrait(), loadProcedures(), loadSkills()]);
  $("learned-title").focus();
})();
