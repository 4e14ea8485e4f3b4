// The people page: the people the user knows, and for the one opened their
// relations and facts with the lines they rest on, their names in the apps
// and possible duplicates. The user confirms or rejects a fact, confirms a
// relation, splits a name off into a person of its own, merges a duplicate
// in, and forgets a person after seeing what goes, stays and is unlinked.
// Confirmed facts not seen for two months are listed to be checked.
// Everything that came from a conversation goes in as text.
import { el, button, showNotice, errorText, walkable, fill, row, when } from "./lists.js";
import { forgetReview, reviewForgetRequests } from "./forget-review.js";

const $ = (id) => document.getElementById(id);
const list = $("people"), notice = $("notice"), detail = $("person");
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);

let people = [];
let openId = null;

const CONFIDENCE = { tentative: "seen once", confirmed: "seen more than once", user_confirmed: "you confirmed" };

async function load() {
  try {
    const got = await quillet.invoke("get_people_for_review");
    people = arr(got).filter((p) => p && typeof p.person_id === "string");
    showNotice(notice, "");
  } catch (e) {
    showNotice(notice, "The people could not be read: " + errorText(e));
    people = [];
  }
  drawList();
  if (openId && !people.some((p) => p.person_id === openId)) openId = null;
  drawPerson();
  await drawStale();
}

// A failed read leaves the list out: it is a reminder, not the page.
async function drawStale() {
  let facts = [];
  try {
    facts = arr(await quillet.invoke("stale_facts")).filter((f) => f && typeof f.person_id === "string" && str(f.value));
  } catch (_) {
    facts = [];
  }
  $("stale").replaceChildren(
    ...facts.map((f) => {
      const li = el("li", "fact");
      const name = str(f.display_name) || "Someone";
      const head = el("div", "fact-head");
      head.append(el("span", "fact-value", name + ": " + str(f.fact_type).replace(/_/g, " ") + " " + f.value));
      li.append(head);
      if (Number.isFinite(f.last_seen_at) && f.last_seen_at > 0) li.append(el("p", "evidence-where", "Last seen " + when(f.last_seen_at)));
      const b = button("Not true any more", null, () => act("reject_person_fact", { personId: f.person_id, factType: f.fact_type, value: f.value }));
      b.setAttribute("aria-label", "Not true any more: " + name + ", " + f.value);
      const actions = el("div", "actions");
      actions.append(b);
      li.append(actions);
      return li;
    }),
  );
  $("stale-box").hidden = facts.length === 0;
}

function drawList() {
  const rows = people.map((p) => {
    const li = row(p.person_id);
    li.setAttribute("aria-current", String(p.person_id === openId));
    const main = el("div", "loop-main");
    main.append(el("p", "person-row-name", str(p.display_name) || p.person_id));
    const rel = arr(p.relations)[0];
    const bits = [];
    if (rel && str(rel.value)) bits.push(rel.value);
    if (Number.isFinite(p.last_interaction_ts)) bits.push("last in touch " + when(p.last_interaction_ts));
    if (bits.length) main.append(el("p", "loop-meta", bits.join(" · ")));
    li.append(main);
    li.addEventListener("click", () => open(p.person_id, false));
    return li;
  });
  fill(list, rows);
  $("no-people").hidden = people.length > 0;
}

function open(id, focusDetail) {
  openId = id;
  for (const r of list.querySelectorAll("li.row")) r.setAttribute("aria-current", String(r.dataset.key === id));
  drawPerson();
  if (focusDetail) $("person-name").focus();
}

walkable(list, { open: (r) => open(r.dataset.key, true) });

// One fact value with its confidence, the lines it rests on and its buttons.
function factItem(p, type, f, relation) {
  const li = el("li", "fact");
  const head = el("div", "fact-head");
  head.append(el("span", "fact-value", str(f.value)), el("span", "badge", CONFIDENCE[f.confidence] || str(f.confidence)));
  li.append(head);
  const lines = arr(f.evidence).filter((o) => o && (str(o.excerpt) || str(o.app_name)));
  if (lines.length) {
    const ul = el("ul", "evidence");
    for (const o of lines.slice(0, 3)) {
      const item = el("li");
      if (str(o.excerpt)) item.append(el("q", null, o.excerpt));
      const where = [str(o.app_name), Number.isFinite(o.seen_at) && o.seen_at > 0 ? when(o.seen_at) : ""].filter(Boolean);
      if (where.length) item.append(el("span", "evidence-where", " " + where.join(", ")));
      ul.append(item);
    }
    li.append(ul);
  }
  const actions = el("div", "actions");
  const value = str(f.value);
  if (f.confidence !== "user_confirmed") {
    const label = relation ? "Confirm relation" : "Confirm";
    const b = button(label, null, () =>
      act(relation ? "confirm_person_relation" : "confirm_person_fact",
          relation ? { personId: p.person_id, relation: value } : { personId: p.person_id, factType: type, value }));
    b.setAttribute("aria-label", `${label}: ${value}`);
    actions.append(b);
  }
  if (!relation) {
    const b = button("Not true", null, () => act("reject_person_fact", { personId: p.person_id, factType: type, value }));
    b.setAttribute("aria-label", `Not true: ${value}`);
    actions.append(b);
  }
  li.append(actions);
  return li;
}

function drawPerson() {
  const p = people.find((x) => x.person_id === openId);
  detail.hidden = !p;
  if (!p) return;
  $("person-name").textContent = str(p.display_name) || p.person_id;
  $("person-blurb").textContent = str(p.context_blurb);
  $("person-blurb").hidden = !str(p.context_blurb);

  const relations = arr(p.relations).filter((f) => f && str(f.value));
  $("relations").replaceChildren(...relations.map((f) => factItem(p, "relation", f, true)));
  $("no-relations").hidden = relations.length > 0;
  if (p.relation_conflict) $("relations").prepend(el("li", "conflict", "These disagree: confirm the one that is right."));

  const facts = $("facts");
  facts.replaceChildren();
  for (const pair of arr(p.other_facts)) {
    const [type, values] = Array.isArray(pair) ? pair : [];
    const shown = arr(values).filter((f) => f && str(f.value));
    if (typeof type !== "string" || !shown.length) continue;
    const h = el("h4", "fact-type", type.replace(/_/g, " "));
    const ul = el("ul", "facts");
    ul.append(...shown.map((f) => factItem(p, type, f, false)));
    facts.append(h, ul);
  }
  $("no-facts").hidden = facts.childElementCount > 0;

  const aliases = arr(p.aliases).filter((a) => Array.isArray(a) && typeof a[0] === "string" && typeof a[1] === "string");
  $("aliases").replaceChildren(
    ...aliases.map(([app, raw]) => {
      const li = el("li", "alias");
      li.append(el("span", "alias-name", raw), el("span", "evidence-where", " in " + app));
      if (aliases.length > 1) {
        const b = button("Not them: split off", null, () => split(p, app, raw));
        b.setAttribute("aria-label", `Split ${raw} in ${app} off into a person of their own`);
        li.append(" ", b);
      }
      return li;
    }),
  );

  const dups = arr(p.possible_duplicates).filter((d) => Array.isArray(d) && typeof d[0] === "string");
  $("duplicates-box").hidden = dups.length === 0;
  $("duplicates").replaceChildren(
    ...dups.map(([id, name]) => {
      const li = el("li", "alias");
      li.append(el("span", "alias-name", str(name) || id));
      const b = button("Same person: merge in", null, () => merge(p, id));
      b.setAttribute("aria-label", `Merge ${str(name) || id} into ${str(p.display_name) || p.person_id}`);
      li.append(" ", b);
      return li;
    }),
  );
}

// Runs a correction, reads the people again, and keeps the focus in the
// person's view.
async function act(cmd, args) {
  try {
    await quillet.invoke(cmd, args);
    showNotice(notice, "");
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
  if (!detail.hidden) $("person-name").focus();
}

async function split(p, app, raw) {
  try {
    const made = await quillet.invoke("split_person_alias", { personId: p.person_id, appName: app, rawName: raw });
    showNotice(notice, made ? "" : `${raw} in ${app} is no longer theirs.`);
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
  if (!detail.hidden) $("person-name").focus();
}

async function merge(p, other) {
  try {
    const merged = await quillet.invoke("merge_people", { keepId: p.person_id, absorbId: other });
    showNotice(notice, merged ? "" : "Those two could not be merged.");
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
  if (!detail.hidden) $("person-name").focus();
}

// ---- forgetting: the preview first, then only on confirm ----

const review = forgetReview({
  failed: (text) => showNotice(notice, text),
  async forgotten() {
    openId = null;
    await load();
    showNotice(notice, "");
    const first = list.querySelector("li.row[tabindex='0']");
    (first || $("people-title")).focus();
  },
});

function askForget(opener) {
  const p = people.find((x) => x.person_id === openId);
  if (!p) return;
  review.show("person", p.person_id, { name: str(p.display_name), opener });
}

$("forget").addEventListener("click", (e) => askForget(e.currentTarget));
// A forget asked for by voice while this page is up is reviewed here too.
reviewForgetRequests(review);

quillet.listen("memory-forgot", () => load());

(async function start() {
  try {
    await quillet.ready;
  } catch (_) {}
  await load();
  const first = list.querySelector("li.row[tabindex='0']");
  (first || $("people-title")).focus();
})();
