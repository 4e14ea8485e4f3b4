// Settings controls for things the user reads or runs once in a while:
// what Nimbo has written about the user (written again on request), showing the welcome steps again,
// what the weekly usage count would send (nothing is sent from here), and a
// check that the sound of calls reaches Quillet.
import { el, when, isAbsent } from "./lists.js";
import { info, action, statusLine, problem, said, plural } from "./settings-kit.js";

function profileLines(p) {
  if (!p || typeof p.text !== "string" || !p.text.trim()) return [el("p", "empty", "Nimbo has not written what it knows about you yet.")];
  const out = [el("p", "setting-label", "What Nimbo knows about you"), el("p", "profile-text", p.text)];
  if (Number.isFinite(p.generated_at) && p.generated_at > 0) out.push(el("p", "muted", "Written " + when(p.generated_at) + "."));
  return out;
}

// What Nimbo knows about the user, and a button that has it written again
// now; the part shows what the refresh kept.
export async function profile() {
  const wrap = await info("get_profile", profileLines);
  if (!wrap) return null;
  const shown = el("div", "profile");
  shown.append(...wrap.childNodes);
  const line = statusLine();
  const again = el("button", "act", "Write it again now");
  again.type = "button";
  again.addEventListener("click", async () => {
    again.disabled = true;
    said(line, "Writing it again from what Nimbo has seen…");
    try {
      const before = shown.querySelector(".profile-text")?.textContent ?? null;
      const p = await quillet.invoke("refresh_profile");
      shown.replaceChildren(...profileLines(p));
      const now = p && typeof p.text === "string" ? p.text : null;
      said(line, !now ? "Nimbo has nothing to write about you yet." : now === before ? "It is up to date: nothing new to add." : "Written again.");
    } catch (e) {
      problem(line, e);
    }
    again.disabled = false;
  });
  wrap.append(shown, again, line);
  return wrap;
}

export function welcomeAgain() {
  return action("Show the welcome steps again", "reset_first_run", () => "The welcome steps come back the next time Quillet opens.");
}

export function callAudioCheck() {
  return action("Check that Quillet hears calls", "probe_system_audio", (ok) =>
    ok === true ? "Quillet can hear the sound of your calls." : "Quillet cannot hear the sound of your calls yet.",
  );
}

// "tasks_closed_by_nimbo" reads "Tasks closed by nimbo": the counts'
// names, spelt out.
const countName = (k) => {
  const words = String(k).replace(/_/g, " ").replace(/\bnimbo\b/, "Nimbo");
  return words.charAt(0).toUpperCase() + words.slice(1);
};

function previewLines(doc) {
  const counts = doc && typeof doc.counts === "object" && doc.counts ? doc.counts : {};
  const list = el("ul", "usage-preview");
  for (const [k, v] of Object.entries(counts)) if (Number.isFinite(v)) list.append(el("li", null, countName(k) + ": " + v));
  if (!list.children.length) list.append(el("li", "empty", "No counts this week yet."));
  const head = [];
  if (Number.isFinite(doc && doc.week_start)) head.push("The week from " + when(doc.week_start));
  if (doc && typeof doc.app_version === "string" && doc.app_version) head.push("Quillet " + doc.app_version);
  const about = el("p", "muted", (head.length ? head.join(", ") + ", " : "") + "with this computer's random install number and no words you typed or read.");
  return [about, list];
}

export async function usagePreview() {
  const wrap = el("div", "setting setting-action");
  const b = el("button", "act", "Show what the weekly count sends");
  b.type = "button";
  const status = statusLine();
  const shown = el("div", "usage-preview-box");
  b.addEventListener("click", async () => {
    b.disabled = true;
    said(status, "Working…");
    try {
      shown.replaceChildren(...previewLines(await quillet.invoke("usage_ping_preview")));
      said(status, "Nothing was sent.");
    } catch (e) {
      if (isAbsent(e)) wrap.remove();
      else problem(status, e);
    }
    b.disabled = false;
  });
  wrap.append(b, status, shown);
  return wrap;
}

// A look for new loops in what was read lately, now rather than at the next
// pass; it says how far it got.
export function loopScan() {
  return action("Look for loops now", "run_task_extraction_now", (r) => {
    if (!r || typeof r !== "object") return "Done.";
    if (r.backend_available === false && !r.model) return "Nimbo has no model to read with: sign in or add a key first.";
    const n = (v) => (Number.isInteger(v) ? v : 0);
    let text = "Read " + plural(n(r.events_scanned), "event", "events") + " and found " + plural(n(r.tasks_found), "loop", "loops") + ".";
    if (n(r.errors) > 0) text += " " + plural(n(r.errors), "part", "parts") + " could not be read.";
    return text;
  });
}

// The app in front as capture sees it, kept current by the capture
// engine's own event, with reading it once or always on request.
export function readingNow() {
  const wrap = el("div", "setting setting-reading-now");
  const line = el("p", "reading-now-line");
  line.setAttribute("aria-live", "polite");
  const status = statusLine();
  const once = el("button", "act", "Read it now");
  const always = el("button", "act", "Always read it");
  for (const b of [once, always]) b.type = "button";
  const draw = (r) => {
    const known = r && typeof r === "object" && typeof r.app === "string" && r.app;
    if (!known) line.textContent = "Nothing is in front yet.";
    else if (r.reading) line.textContent = "Nimbo is reading " + r.app + ".";
    else line.textContent = "Nimbo is not reading " + r.app + (typeof r.why === "string" && r.why ? ": " + r.why : ".");
    once.hidden = !(known && !r.reading && r.can_read);
    always.hidden = !(known && r.can_always);
  };
  let absent = false;
  const refresh = async () => {
    try {
      draw(await quillet.invoke("reading_now"));
    } catch (e) {
      absent = isAbsent(e);
      if (absent) wrap.remove();
      else problem(status, e);
    }
  };
  const run = (b, cmd, done) =>
    b.addEventListener("click", async () => {
      b.disabled = true;
      try {
        await quillet.invoke(cmd);
        said(status, done);
      } catch (e) {
        problem(status, e);
      }
      b.disabled = false;
      await refresh();
    });
  run(once, "read_this_now", "Nimbo reads it until Quillet quits or you ask this for something else.");
  run(always, "read_this_always", "Added to what Nimbo reads.");
  quillet.listen("reading-now", (r) => draw(r));
  wrap.append(el("p", "setting-label", "In front now:"), line, once, always, status);
  return refresh().then(() => (absent ? null : wrap));
}

// The figures of time spent working with Nimbo: this month's co-working
// minutes against last month, today's four figures against yesterday, and
// the kinds of work Nimbo helped with most in the last 30 days.
const pct = (v) => (Number.isFinite(v) ? (v >= 0 ? "up " : "down ") + Math.round(Math.abs(v)) + " %" : "");
const KIND_NAMES = { coding: "Coding", writing: "Writing", design: "Design", research: "Research", other: "Other work" };

function tileLine(t) {
  const v = Number.isFinite(t.value) ? t.value : 0;
  let value;
  if (t.key === "avg_response_time_ms") value = v > 0 ? (v / 1000).toFixed(1) + " s" : "none yet";
  else if (t.key === "coworking_minutes") value = Math.round(v) + " min";
  else value = String(Math.round(v));
  const change = pct(t.delta_pct);
  return el("li", null, String(t.label || t.key) + " today: " + value + (change ? " (" + change + " on yesterday)" : ""));
}

export function dashboard() {
  return info("get_dashboard_stats", (d) => {
    if (!d || typeof d !== "object") return null;
    const minutes = Number.isFinite(d.coworking_minutes_this_month) ? Math.round(d.coworking_minutes_this_month) : 0;
    const change = pct(d.coworking_delta_pct);
    const out = [el("p", "setting-label", "Working with Nimbo"), el("p", null, plural(minutes, "minute", "minutes") + " together this month" + (change ? ", " + change + " on last month's daily average." : "."))];
    const tiles = (Array.isArray(d.tiles) ? d.tiles : []).filter((t) => t && typeof t.label === "string");
    if (tiles.length) {
      const list = el("ul", "dashboard-tiles");
      list.append(...tiles.map(tileLine));
      out.push(list);
    }
    const kinds = (Array.isArray(d.helped_most) ? d.helped_most : []).filter((k) => k && typeof k.kind === "string" && Number.isFinite(k.pct));
    out.push(
      kinds.length
        ? el("p", null, "Helped most with: " + kinds.map((k) => (KIND_NAMES[k.kind] || k.kind) + " " + Math.round(k.pct) + " %").join(", ") + ".")
        : el("p", "empty", "No work sessions in the last 30 days yet."),
    );
    return out;
  });
}

// Loops the user undid or dismissed as mistakes become training examples;
// each counts once however often this runs.
// `added` runs after examples were added (the page's count reads them again).
export function trainingFromCorrections(added) {
  return action("Add my corrections to the training examples", "backfill_training_library", async (n) => {
    if (!(Number.isInteger(n) && n > 0)) return "No new corrections to add.";
    if (added) await added();
    return "Added " + plural(n, "example", "examples") + ".";
  });
}

// What was read most in the last two weeks, apps and sites apart, so the
// choice of what Nimbo reads can follow what the user really uses.
export function sourceSuggestions() {
  return info("source_suggestions", (s) => {
    const line = (title, list) => {
      const items = (Array.isArray(list) ? list : []).filter((x) => x && typeof x.name === "string" && x.name);
      if (!items.length) return null;
      const ul = el("ul", "setting-items");
      for (const x of items) ul.append(el("li", null, x.name + (typeof x.host === "string" && x.host && x.host !== x.name ? " (" + x.host + ")" : "") + ": " + plural(Number.isInteger(x.captures) ? x.captures : 0, "read", "reads")));
      return [el("p", "setting-label", title), ul];
    };
    const parts = [line("Apps you used most in the last two weeks", s && s.apps), line("Websites you used most in the last two weeks", s && s.sites)].filter(Boolean).flat();
    return parts.length ? parts : el("p", "empty", "Nothing was read in the last two weeks yet.");
  });
}
