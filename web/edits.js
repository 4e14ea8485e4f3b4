// The video editor page: whether the editor is connected and answering,
// its screen and tools, connecting with the access token, disconnecting,
// whether it may open by itself, and bringing clips in by choosing them or
// dropping them. Everything from the editor goes in as text.
import { el, showNotice, errorText } from "./lists.js";

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const notice = $("notice");
const say = (text) => ($("status").textContent = text || "");

function row(term, value) {
  return [el("dt", null, term), el("dd", null, value)];
}

function drawStatus(s) {
  const rows = [
    ...row("Connected", s.connected ? "Yes" : "No"),
    ...row("Automation server", s.server ? "Answering" : s.running ? "Running, not connected" : "Not answering"),
  ];
  if (str(s.screen)) rows.push(...row("Screen", s.screen));
  if (Number.isInteger(s.tools)) rows.push(...row("Tools on this screen", String(s.tools)));
  if (str(s.trouble)) rows.push(...row("Trouble", s.trouble));
  rows.push(...row("Clips folder", str(s.clips_dir)), ...row("Exports folder", str(s.exports_dir)));
  $("state").replaceChildren(...rows);
  $("disconnect").hidden = !s.connected;
  const on = s.auto_open !== false;
  $("auto-open").setAttribute("aria-pressed", on ? "true" : "false");
  $("auto-state").textContent = on ? "On" : "Off";
}

async function load() {
  try {
    drawStatus(await quillet.invoke("edits_status"));
  } catch (e) {
    showNotice(notice, "The editor's state could not be read: " + errorText(e));
  }
}

$("connect-form").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  const where = $("connect-notice");
  say("Connecting…");
  try {
    const done = await quillet.invoke("connect_edits", { token: $("token").value });
    $("token").value = "";
    showNotice(where, "");
    say("Connected. Edits shows: " + str(done && done.screen));
  } catch (e) {
    say("");
    showNotice(where, errorText(e));
    $("token").focus();
  }
  await load();
});

$("disconnect").addEventListener("click", async () => {
  try {
    await quillet.invoke("disconnect_edits");
    say("Disconnected.");
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
  $("token").focus();
});

$("auto-open").addEventListener("click", async () => {
  const on = $("auto-open").getAttribute("aria-pressed") !== "true";
  try {
    await quillet.invoke("set_edits_auto_open", { on });
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
});

async function bringIn(paths) {
  if (!paths.length) return;
  say("Bringing the clips in…");
  $("brought").hidden = true;
  try {
    const b = await quillet.invoke("edits_bring_in", { paths });
    say("");
    showNotice(notice, "");
    const about = str(b.about) ? `, about ${b.about}` : "";
    $("brought").textContent = `${b.clips} clip${b.clips === 1 ? "" : "s"} in the folder “${str(b.folder)}”${about}, recorded ${str(b.recorded)}.`;
    $("brought").hidden = false;
  } catch (e) {
    say("");
    showNotice(notice, errorText(e));
  }
}

$("choose").addEventListener("click", async () => {
  try {
    const chosen = await quillet.invoke("edits_choose_clips");
    await bringIn(Array.isArray(chosen) ? chosen.filter((p) => typeof p === "string") : []);
  } catch (e) {
    showNotice(notice, errorText(e));
  }
});

// Opening the editor fails quietly when it is not installed: the state
// read afterwards says whether it answers.
$("open-edits").addEventListener("click", async () => {
  await quillet.invoke("open_edits").catch(() => {});
  await load();
});
$("reveal").addEventListener("click", () => quillet.invoke("reveal_edits_clips").catch((e) => showNotice(notice, errorText(e))));

// A drop's text/uri-list: one address a line, "#" lines are comments; only
// file addresses on this computer become paths.
export function droppedPaths(uriList) {
  const paths = [];
  for (const line of str(uriList).split(/\r?\n/)) {
    const t = line.trim();
    if (!t || t.startsWith("#")) continue;
    let url;
    try {
      url = new URL(t);
    } catch (_) {
      continue;
    }
    if (url.protocol !== "file:" || (url.host && url.host !== "localhost")) continue;
    try {
      paths.push(decodeURIComponent(url.pathname));
    } catch (_) {
      continue;
    }
  }
  return paths;
}

const drop = $("drop");
drop.addEventListener("dragover", (ev) => {
  ev.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (ev) => {
  ev.preventDefault();
  drop.classList.remove("over");
  const paths = droppedPaths(ev.dataTransfer ? ev.dataTransfer.getData("text/uri-list") : "");
  if (!paths.length) {
    showNotice(notice, "Only files and folders on this computer can be dropped here.");
    return;
  }
  bringIn(paths);
});

quillet.listen("edits-bringing-in", (n) => say(`Copying ${Number.isInteger(n) ? n : 0} videos…`));
load();
$("edits-title").focus();
