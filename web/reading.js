// The reading page: what capture kept of the posts the user scrolled past on
// X and LinkedIn (counts, where they were seen, what is being collected),
// the posts of one filter or one collection, starting, stopping, opening and
// deleting collections, and forgetting all of it after a confirmation.
// Post texts came from other people's pages: they go in as text only.
import { el, button, holdFocus, showNotice, errorText, walkable, fill, row, when } from "./lists.js";

const $ = (id) => document.getElementById(id);
const notice = $("notice"), statusLine = $("status");
const postList = $("posts"), collectionList = $("collections");
const whichSelect = $("which"), platformSelect = $("platform");
const dialog = $("forget-dialog"), forgetNotice = $("forget-notice");
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (Number.isFinite(v) ? v : 0);

const FIXED = [
  { value: "likes", label: "Posts you liked" },
  { value: "bookmarks", label: "Posts you bookmarked" },
  { value: "mine", label: "Your own posts" },
];
const SITE = { x: "X", linkedin: "LinkedIn" };

let summary = null;
let collections = [];
let opened = null; // the collection whose posts are listed, or null for the filter
let forgetOpener = null;

const say = (text) => (statusLine.textContent = text || "");

function pairs(v) {
  return arr(v).filter((p) => Array.isArray(p) && typeof p[0] === "string" && Number.isFinite(p[1]));
}

// ---- the summary ----

function drawSummary() {
  const s = summary || {};
  const counts = [
    ["Posts", s.posts],
    ["Bookmarked", s.bookmarked],
    ["Liked", s.liked],
    ["Yours", s.mine],
    ["Authors", s.authors],
  ];
  $("counts").replaceChildren(
    ...counts.map(([label, value]) => {
      const box = el("div", "count");
      box.append(el("dt", null, label), el("dd", null, String(num(value))));
      return box;
    }),
  );
  $("collecting-line").textContent = str(s.collecting)
    ? `Collecting what you read into “${s.collecting}”.`
    : "Nothing is being collected.";
  $("last-read").textContent = Number.isFinite(s.last_read_at) ? "Last read " + when(s.last_read_at) + "." : "Nothing read yet.";
  const tally = (list, items, label) =>
    list.replaceChildren(...(items.length ? items : [["", null]]).map(([name, n]) =>
      n === null ? el("li", "empty", "None yet") : el("li", null, `${label(name)}: ${n}`)));
  tally($("platforms"), pairs(s.by_platform), (p) => SITE[p] || p);
  tally($("surfaces"), pairs(s.by_surface), (p) => p);
  $("stop").hidden = !str(s.collecting);
}

// The filter choices: the fixed three, then each surface posts were seen
// on. The choice in force stays chosen when it is still offered.
function drawFilter() {
  const current = whichSelect.value;
  const options = FIXED.map((f) => [f.value, f.label]);
  for (const [surface] of pairs(summary && summary.by_surface)) options.push([surface, "Seen on " + surface]);
  whichSelect.replaceChildren(
    ...options.map(([value, label]) => {
      const o = el("option", null, label);
      o.value = value;
      return o;
    }),
  );
  const surfaces = pairs(summary && summary.by_surface);
  const keep = options.some(([v]) => v === current);
  whichSelect.value = keep ? current : surfaces.length ? surfaces[0][0] : "likes";
}

// ---- posts ----

function postRow(p) {
  const li = row(str(p.id));
  const main = el("div", "loop-main");
  const head = el("p", "post-head");
  head.append(el("span", "post-author", str(p.author) || str(p.handle)));
  if (str(p.handle)) head.append(el("span", "post-handle", " " + (p.platform === "x" ? "@" : "") + p.handle));
  main.append(head);
  if (str(p.headline)) main.append(el("p", "loop-meta", p.headline));
  main.append(el("p", "post-text", str(p.text)));
  const meta = [SITE[p.platform] || str(p.platform)];
  if (p.is_mine) meta.push("yours");
  if (p.liked) meta.push("liked");
  if (p.bookmarked) meta.push("bookmarked");
  if (p.truncated) meta.push("only the start was shown");
  if (Number.isFinite(p.last_seen_at)) meta.push("read " + when(p.last_seen_at));
  main.append(el("p", "loop-meta", meta.filter(Boolean).join(" · ")));
  li.append(main);
  return li;
}

async function loadPosts() {
  const platform = platformSelect.value || null;
  let got = [];
  try {
    if (opened) {
      got = await quillet.invoke("collection_posts", { id: opened.id });
      if (platform) got = arr(got).filter((p) => p && p.platform === platform);
    } else {
      const args = { which: whichSelect.value || "likes" };
      if (platform) args.platform = platform;
      got = await quillet.invoke("x_posts", args);
    }
  } catch (e) {
    showNotice(notice, "The posts could not be read: " + errorText(e));
  }
  const posts = arr(got).filter((p) => p && typeof p.id === "string");
  fill(postList, posts.map(postRow));
  $("no-posts").hidden = posts.length > 0;
  $("posts-title").textContent = opened ? `Posts in “${opened.name}”` : "Posts";
  whichSelect.disabled = Boolean(opened);
  $("close-collection").hidden = !opened;
}

walkable(postList);

// ---- collections ----

function collectionRow(c) {
  const li = row(c.id);
  li.setAttribute("aria-current", String(Boolean(opened && opened.id === c.id)));
  const main = el("div", "loop-main");
  const head = el("p", "collection-name");
  head.append(el("span", null, str(c.name)));
  if (c.active) head.append(" ", el("span", "badge badge-new", "collecting"));
  main.append(head);
  main.append(el("p", "loop-meta", `${num(c.posts)} post${num(c.posts) === 1 ? "" : "s"} · started ${when(c.created_at)}`));
  li.append(main);
  const actions = el("div", "actions");
  const openButton = button("Open", null, () => openCollection(c));
  openButton.setAttribute("aria-label", `Open ${str(c.name)}`);
  const del = button("Delete", "d", () => deleteCollection(c));
  del.setAttribute("aria-label", `Delete ${str(c.name)} (its posts stay)`);
  actions.append(openButton, del);
  li.append(actions);
  return li;
}

function drawCollections() {
  fill(collectionList, collections.map(collectionRow));
  $("no-collections").hidden = collections.length > 0;
}

walkable(collectionList, {
  open: (r) => {
    const c = collections.find((x) => x.id === r.dataset.key);
    if (c) openCollection(c);
  },
  act: (r, key) => {
    const c = collections.find((x) => x.id === r.dataset.key);
    if (!c || key !== "d") return false;
    deleteCollection(c);
    return true;
  },
});

async function openCollection(c) {
  opened = { id: c.id, name: str(c.name) };
  drawCollections();
  await loadPosts();
  say(`Showing the posts in ${opened.name}.`);
}

$("close-collection").addEventListener("click", async () => {
  opened = null;
  drawCollections();
  await loadPosts();
  say("Showing the posts of the filter again.");
  whichSelect.focus();
});

async function deleteCollection(c) {
  try {
    await quillet.invoke("delete_collection", { id: c.id });
    if (opened && opened.id === c.id) opened = null;
    say(`Deleted ${str(c.name)}; its posts stay.`);
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
}

$("collect").addEventListener("submit", async (e) => {
  e.preventDefault();
  const name = $("collection-name").value;
  try {
    const made = await quillet.invoke("start_collection", { name });
    showNotice(notice, "");
    $("collection-name").value = "";
    say(`Collecting what you read into ${str(made && made.name)}.`);
  } catch (err) {
    showNotice(notice, errorText(err));
    $("collection-name").focus();
    return;
  }
  await load();
});

$("stop").addEventListener("click", async () => {
  try {
    await quillet.invoke("stop_collection");
    say("Stopped collecting. The collection stays.");
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
  $("collection-name").focus();
});

whichSelect.addEventListener("change", () => loadPosts());
platformSelect.addEventListener("change", () => loadPosts());

// ---- forgetting everything, only after a confirmation ----

function askForget(opener) {
  forgetOpener = opener;
  showNotice(forgetNotice, "");
  dialog.hidden = false;
  $("forget-cancel").focus();
}

function closeForget() {
  dialog.hidden = true;
  if (forgetOpener && forgetOpener.isConnected) forgetOpener.focus();
  forgetOpener = null;
}

async function confirmForget() {
  $("forget-confirm").disabled = true;
  let gone;
  try {
    gone = await quillet.invoke("forget_x_posts");
  } catch (e) {
    showNotice(forgetNotice, errorText(e));
    $("forget-confirm").disabled = false;
    return;
  }
  $("forget-confirm").disabled = false;
  opened = null;
  closeForget();
  await load();
  say(`Forgot ${num(gone)} post${num(gone) === 1 ? "" : "s"}.`);
  $("reading-title").focus();
}

$("forget").addEventListener("click", (e) => askForget(e.currentTarget));
$("forget-cancel").addEventListener("click", closeForget);
$("forget-confirm").addEventListener("click", confirmForget);
holdFocus(dialog, closeForget);

// ---- reading it all ----

async function load() {
  const [s, c] = await Promise.allSettled([quillet.invoke("x_summary"), quillet.invoke("list_collections")]);
  const problems = [s, c].filter((r) => r.status === "rejected").map((r) => errorText(r.reason));
  showNotice(notice, problems.length ? "What you read could not be read: " + problems[0] : "");
  summary = s.status === "fulfilled" && s.value && typeof s.value === "object" ? s.value : null;
  collections = c.status === "fulfilled" ? arr(c.value).filter((x) => x && typeof x.id === "string") : [];
  if (opened && !collections.some((x) => x.id === opened.id)) opened = null;
  drawSummary();
  drawFilter();
  drawCollections();
  await loadPosts();
}

(async function start() {
  try {
    await quillet.ready;
  } catch (_) {}
  await load();
  const first = postList.querySelector("li.row[tabindex='0']");
  (first || $("reading-title")).focus();
})();
