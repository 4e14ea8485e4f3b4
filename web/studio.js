// The Studio: write three drafts of a post in the user's voice, edit them
// against the platform's checklist, mark one posted or delete it; write in
// one's own words with help and keep them as a draft; the recent drafts by
// the request that wrote them, the user's own posts with their early reach
// and the built-in posting guide. Everything a model wrote or a capture
// read goes in as text. Nothing here posts anything.
import { el, showNotice, errorText, when } from "./lists.js";
import { leaveWhenOff } from "./features.js";

leaveWhenOff("screen_studio");

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const notice = $("notice");
const status = (text) => { $("status").textContent = text || ""; };
const platform = () => $("platform").value;
const display = (key) => (key === "linkedin" ? "LinkedIn" : "X");

let picked = null;  // the context of a picked idea

async function call(cmd, args, where = notice) {
  try {
    const out = await quillet.invoke(cmd, args);
    showNotice(where, "");
    return { ok: true, out };
  } catch (e) {
    showNotice(where, errorText(e));
    return { ok: false };
  }
}

function plainButton(label, onClick, aria) {
  const b = el("button", null, label);
  b.type = "button";
  if (aria) b.setAttribute("aria-label", aria);
  b.addEventListener("click", onClick);
  return b;
}

// A draft's text as the editor shows it: X thread parts between lines "---".
const draftText = (d) => arr(d.parts).map(str).join(display(d.platform) === "X" ? "\n---\n" : "\n\n");

function drawChecks(list, checks) {
  list.replaceChildren();
  for (const c of arr(checks)) {
    const li = el("li", c.ok ? "check ok" : "check fail");
    li.append(el("span", "mark", c.ok ? "✓ " : "✗ "), el("span", "label", str(c.label)), el("span", "note", " — " + str(c.note)));
    li.setAttribute("data-ok", c.ok ? "true" : "false");
    list.append(li);
  }
}

// Live checks of a text being typed: the newest answer wins.
function liveChecks(textarea, list, platformOf) {
  let asked = 0;
  const run = async () => {
    const n = ++asked;
    const r = await call("draft_checks", { text: textarea.value, platform: platformOf() });
    if (r.ok && n === asked) drawChecks(list, r.out);
  };
  textarea.addEventListener("input", run);
  return run;
}

// ---- one draft ----

function draftCard(d, onChanged) {
  const li = el("li", "item draft");
  li.dataset.id = str(d.id);
  const title = str(d.angle) || "Draft";
  li.append(el("p", "item-title", title));
  const body = el("div", "parts");
  for (const p of arr(d.parts)) body.append(el("p", "part", str(p)));
  li.append(body);
  if (str(d.first_reply))
    li.append(el("p", "item-meta", (d.platform === "linkedin" ? "Comment after the first hour: " : "First reply: ") + d.first_reply));
  if (str(d.media)) li.append(el("p", "item-meta", "Attach: " + d.media));
  if (str(d.uses)) li.append(el("p", "item-meta", "Leans on: " + d.uses));
  li.append(el("p", "item-meta", `${Number.isFinite(d.chars) ? d.chars : 0} characters` + (d.status === "posted" ? " · posted" : "")));
  const checks = el("ul", "checks");
  checks.setAttribute("aria-label", "Checks: " + title);
  drawChecks(checks, d.checks);
  li.append(checks);
  const local = el("p", "notice");
  local.hidden = true;
  local.setAttribute("role", "alert");
  const actions = el("div", "row actions");
  actions.append(
    plainButton("Edit", () => openEditor(li, d, onChanged, local), "Edit: " + title),
    plainButton("Mark posted", () => openPosted(li, d, onChanged, local), "Mark posted: " + title),
    plainButton("Delete", async () => {
      if ((await call("delete_draft", { id: d.id }, local)).ok) {
        status(`Deleted “${title}”.`);
        onChanged({ deleted: d.id });
      }
    }, "Delete: " + title),
  );
  li.append(actions, local);
  return li;
}

function openEditor(li, d, onChanged, local) {
  if (li.querySelector("form")) return;
  const form = el("form", "edit-form");
  const id = "edit-" + d.id;
  const label = el("label", null, "Edit the draft" + (d.platform === "linkedin" ? "" : " (--- between thread posts)"));
  label.htmlFor = id;
  const area = el("textarea");
  area.id = id;
  area.rows = 6;
  area.value = draftText(d);
  const checks = el("ul", "checks");
  checks.setAttribute("aria-label", "Checks while editing");
  drawChecks(checks, d.checks);
  liveChecks(area, checks, () => d.platform || "x");
  const save = el("button", "primary", "Save");
  save.type = "submit";
  const cancel = plainButton("Cancel", () => { form.remove(); li.querySelector("button").focus(); });
  const row = el("div", "row");
  row.append(save, cancel);
  form.append(label, area, checks, row);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const r = await call("edit_draft", { id: d.id, text: area.value }, local);
    if (r.ok) {
      status("Saved.");
      onChanged({ draft: r.out });
    }
  });
  form.addEventListener("keydown", (e) => { if (e.key === "Escape") cancel.click(); });
  li.append(form);
  area.focus();
}

function openPosted(li, d, onChanged, local) {
  if (li.querySelector("form")) return;
  const form = el("form", "edit-form");
  const id = "posted-" + d.id;
  const label = el("label", null, "The text you posted");
  label.htmlFor = id;
  const area = el("textarea");
  area.id = id;
  area.rows = 4;
  area.value = draftText(d);
  const save = el("button", "primary", "Mark posted");
  save.type = "submit";
  const cancel = plainButton("Cancel", () => form.remove());
  const row = el("div", "row");
  row.append(save, cancel);
  form.append(label, area, row);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if ((await call("mark_draft_posted", { id: d.id, finalText: area.value }, local)).ok) {
      status("Marked posted. Nimbo will learn from what you changed.");
      onChanged({ draft: { ...d, status: "posted", final_text: area.value.trim() } });
    }
  });
  form.addEventListener("keydown", (e) => { if (e.key === "Escape") cancel.click(); });
  li.append(form);
  area.focus();
}

// ---- writing ----

function drawWritten(w) {
  $("result").hidden = false;
  const t = w.post_time || {};
  const time = $("post-time");
  time.replaceChildren(el("p", "headline", "When to post: " + str(t.headline)), el("p", "item-meta", str(t.why)));
  if (str(t.source)) time.append(el("p", "item-meta", str(t.source)));
  if (str(t.warn)) time.append(el("p", "warn", str(t.warn)));
  const list = $("drafts");
  list.replaceChildren();
  for (const d of arr(w.drafts)) {
    list.append(draftCard(d, (change = {}) => {
      const updated = change.draft;
      if (updated && updated.id) w.drafts = arr(w.drafts).map((x) => (x.id === updated.id ? updated : x));
      if (change.deleted) w.drafts = arr(w.drafts).filter((x) => x.id !== change.deleted);
      drawWritten(w);
      const card = updated && list.querySelector(`li[data-id="${CSS.escape(updated.id)}"] button`);
      (card || $("drafts-title")).focus();
      loadGroups();
    }));
  }
  const dropped = $("dropped");
  dropped.replaceChildren();
  for (const s of arr(w.dropped)) dropped.append(el("li", null, "Dropped: " + str(s)));
}

async function write(e) {
  e.preventDefault();
  const skills = [...document.querySelectorAll("#skills input:checked")].map((i) => i.value);
  const args = { topic: $("topic").value, skills, thread: $("thread").checked, platform: platform() };
  if (picked) args.context = picked;
  $("write-go").disabled = true;
  status("Writing three drafts…");
  const r = await call("write_drafts", args);
  $("write-go").disabled = false;
  if (!r.ok) {
    status("");
    return;
  }
  status(`${arr(r.out.drafts).length} drafts for ${display(r.out.platform)}, checked.`);
  drawWritten(r.out);
  $("drafts-title").focus();
  loadGroups();
}

async function loadSkills() {
  const r = await call("list_skills", {});
  const box = $("skills");
  box.replaceChildren();
  const list = r.ok ? arr(r.out) : [];
  $("no-skills").hidden = list.length > 0;
  for (const s of list) {
    const label = el("label", "inline");
    const input = el("input");
    input.type = "checkbox";
    input.value = str(s.id);
    label.append(input, " " + str(s.name || s.id) + (s.kind ? ` (${s.kind})` : ""));
    box.append(label);
  }
}

async function loadIdeas() {
  const r = await call("draft_topics", {});
  const list = $("ideas");
  list.replaceChildren();
  const ideas = r.ok ? arr(r.out) : [];
  $("no-ideas").hidden = ideas.length > 0;
  for (const t of ideas) {
    const li = el("li", "item");
    li.append(el("p", "item-title", str(t.label)), el("p", "item-meta", str(t.from)));
    li.append(plainButton("Use this idea", () => {
      picked = str(t.context);
      $("topic").value = str(t.label);
      const p = $("picked");
      p.textContent = "Picked: " + str(t.label);
      p.hidden = false;
      $("topic").focus();
    }, "Use this idea: " + str(t.label)));
    list.append(li);
  }
}

// ---- own words ----

async function askFor(ask) {
  const words = $("words");
  const r = await call("assist_draft", { text: words.value, ask, platform: platform() });
  const list = $("suggestions");
  list.replaceChildren();
  if (!r.ok) return;
  const found = arr(r.out.suggestions);
  status(found.length ? `${found.length} suggestion${found.length === 1 ? "" : "s"}.` : "No suggestion this time.");
  for (const s of found) {
    const li = el("li", "item");
    li.append(el("p", "item-title", str(s.text)), el("p", "item-meta", str(s.why)));
    li.append(plainButton("Use it", () => {
      const text = str(s.text);
      if (r.out.ask === "finish") words.value += text;
      else if (r.out.ask === "openings") words.value = text + "\n" + words.value;
      else words.value = text;
      words.dispatchEvent(new Event("input"));
      words.focus();
    }, "Use it: " + str(s.text)));
    list.append(li);
  }
  for (const d of arr(r.out.dropped)) list.append(el("li", "item-meta", "Dropped: " + str(d)));
}

async function keepWords() {
  const r = await call("save_words", { text: $("words").value, platform: platform() });
  if (r.ok) {
    status("Kept as a draft under Recent drafts.");
    loadGroups();
  }
}

// ---- lists ----

async function loadGroups() {
  const r = await call("draft_groups", { platform: platform() });
  const list = $("groups");
  list.replaceChildren();
  const groups = r.ok ? arr(r.out) : [];
  $("no-groups").hidden = groups.length > 0;
  for (const g of groups) {
    const li = el("li", "group");
    const head = el("h3", "group-title", str(g.topic));
    const meta = [when(g.created_at), str(g.origin), arr(g.skills).map(str).join(", "), g.posted_at ? "posted " + when(g.posted_at) : ""]
      .filter(Boolean).join(" · ");
    const drafts = el("ul", "items");
    for (const d of arr(g.drafts)) drafts.append(draftCard(d, () => loadGroups()));
    li.append(head, el("p", "item-meta", meta), drafts);
    list.append(li);
  }
  // Whatever changed the platform's drafts changed the list of all of them.
  await loadEverywhere();
}

// The newest drafts of X and LinkedIn together, each with where and when,
// and how it begins.
async function loadEverywhere() {
  const r = await call("recent_drafts");
  const rows = r.ok ? arr(r.out).filter((x) => x && x.draft && typeof x.draft === "object") : [];
  $("no-everywhere").hidden = rows.length > 0;
  $("everywhere").replaceChildren(
    ...rows.map((x) => {
      const li = el("li", "item");
      const first = str(arr(x.draft.parts)[0]);
      li.append(
        el("p", "item-title", str(x.topic) || str(x.draft.angle) || "Draft"),
        el("p", "item-meta", [display(x.draft.platform), when(x.created_at), x.draft.status === "posted" ? "posted" : ""].filter(Boolean).join(" · ")),
        el("p", "part", first.length > 200 ? first.slice(0, 200) + "…" : first),
      );
      return li;
    }),
  );
}

const count = (v) => (Number.isFinite(v) ? String(v) : "–");

async function loadPosts() {
  const r = await call("my_x_posts", { platform: platform() });
  const list = $("posts");
  list.replaceChildren();
  const posts = r.ok ? arr(r.out) : [];
  $("no-posts").hidden = posts.length > 0;
  for (const p of posts) {
    const li = el("li", "item");
    li.append(el("p", "post", str(p.text)));
    const bits = [when(p.posted_at), `${count(p.views)} views`, `${count(p.likes)} likes`, `${count(p.replies)} replies`,
      `after an hour ${count(p.views_at_hour)} views`];
    if (Number.isFinite(p.vs_usual)) bits.push(`${p.vs_usual.toFixed(1)}× your usual (${str(p.measured_by)})`);
    if (str(p.draft_topic)) bits.push("from the draft " + p.draft_topic);
    li.append(el("p", "item-meta", bits.filter(Boolean).join(" · ")));
    list.append(li);
  }
}

async function loadGuide() {
  const r = await call("x_posting_guide", { platform: platform() });
  $("guide").textContent = r.ok ? str(r.out) : "";
}

function reloadForPlatform() {
  $("thread").disabled = platform() === "linkedin";
  wordsChecks();
  loadGroups();
  loadPosts();
  loadGuide();
}

let wordsChecks = () => {};

async function start() {
  await quillet.ready;
  $("write-form").addEventListener("submit", write);
  $("platform").addEventListener("change", reloadForPlatform);
  $("topic").addEventListener("input", () => {
    if (picked && !$("topic").value.trim()) {
      picked = null;
      $("picked").hidden = true;
    }
  });
  wordsChecks = liveChecks($("words"), $("words-checks"), platform);
  $("ask-finish").addEventListener("click", () => askFor("finish"));
  $("ask-openings").addEventListener("click", () => askFor("openings"));
  $("ask-tighten").addEventListener("click", () => askFor("tighten"));
  $("keep-words").addEventListener("click", keepWords);
  quillet.listen && quillet.listen("drafts-ready", () => loadGroups());
  await Promise.all([loadSkills(), loadIdeas()]);
  reloadForPlatform();
  $("studio-title").focus();
}

start();
