// Drives the real program's pages with the mouse and reads every page's
// words, and prints what it saw as one JSON object; the calling test
// judges it.
//   node drive_rows_words.mjs http://127.0.0.1:PORT TOKEN rows|permissions
// rows: on each view with rows, what the accessibility tree names: the
//   focused node after the switch, the rows and their buttons, and what the
//   view's switch said; a click on a loop, a mail and an episode opens what each holds;
//   Meetings lists who will be there and its "Pre-meeting notes" puts a
//   card in the sticky panel; a chip is asked; then the text of every view
//   and every page is searched for words no page may show. A picture of
//   each page touched goes to the screens folder.
// permissions: the first run's permission states as the page shows them.
import path from "node:path";
import { launch, watchedTab, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token, scenario] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [], screens: [] };

// What no page may show: a raw empty answer, an internal meeting id, a
// background job's internal kind, what a script shows for a missing value,
// a count that does not agree with its number, and names the windows do
// not use.
const JOB_KINDS = ["extract_session", "structure_event", "embed_event", "resolve_tasks", "extract_conversation",
  "hype_conversation", "world_digest", "classify_dismissal", "audit_resolution", "classify_mail", "resolve_mail",
  "summarise_meeting", "resolve_tasks_for_person", "build_episodes", "refresh_profile", "reconcile_world",
  "learn_procedures", "refresh_portrait"];
const FORBIDDEN = [
  ["{}", /\{\s*\}/],
  ["gcal:", /gcal:/],
  ["a job's kind", new RegExp("\\b(" + JOB_KINDS.join("|") + ")\\b")],
  ["undefined", /\bundefined\b/],
  ["null", /\bnull\b/],
  ["NaN", /\bNaN\b/],
  ["(s)", /\(s\)/],
  ["Dari Zodez", /Dari Zodez/i],
  ["Diviredo Diravo", /Diviredo Diravo/i],
];

async function picture(tab, name) {
  const file = path.join(screens, name + ".png");
  await tab.screenshot({ path: file, fullPage: true });
  seen.screens.push(file);
}

// The words a person sees on the page: shown text, and what fields hold.
function shownText(tab) {
  return tab.evaluate(() => {
    const values = Array.from(document.querySelectorAll("input, textarea"))
      .filter((n) => n.offsetParent !== null)
      .map((n) => n.value);
    return [document.body.innerText, ...values, document.title].join("\n");
  });
}

async function judge(tab, page) {
  const text = await shownText(tab);
  for (const [label, pattern] of FORBIDDEN) {
    const m = text.match(pattern);
    if (m) {
      const at = Math.max(0, m.index - 60);
      seen.forbidden.push({ page, shows: label, around: text.slice(at, m.index + 60) });
    }
  }
}

// Resolves once the page's text has stopped changing (its reads are in):
// the same text over a few animation frames in a row, within ten seconds.
function settled(tab) {
  return tab.evaluate(
    () =>
      new Promise((resolve) => {
        let last = null, same = 0;
        const started = performance.now();
        const look = () => {
          const now = document.body.innerText;
          same = now === last ? same + 1 : 0;
          last = now;
          if (same >= 20 || performance.now() - started > 10000) resolve();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
  );
}

async function view(tab, key, ready) {
  await tab.keyboard.press("Control+" + key);
  if (ready) await tab.locator(ready).first().waitFor({ timeout: 30000 });
}

// The names the accessibility tree gives, as a screen reader reads them:
// `role "name"` lines of an aria snapshot.
function named(snapshot, role) {
  const out = [];
  // A line with a colon in it is quoted once more: - 'button "Done: x"'.
  const line = new RegExp("^\\s*- '?" + role + ' "((?:[^"\\\\]|\\\\.)*)"', "gm");
  for (const m of snapshot.matchAll(line)) out.push(m[1].replace(/''/g, "'").replace(/\\(.)/g, "$1"));
  return out;
}

// After a switch to a view with rows: the node the focus lands on (once the
// view's rows are in), the names of the list's rows and of their buttons,
// and what the page said in its live region.
async function heard(tab, list) {
  await tab.waitForFunction((l) => document.activeElement && document.activeElement.matches(l + " > li.row"), list,
    { timeout: 30000 });
  const focused = (await tab.locator(":focus").ariaSnapshot()).split("\n")[0];
  const tree = await tab.locator(list).ariaSnapshot();
  // The words come a frame after the focus; a loaded machine draws few frames.
  await tab.waitForFunction(() => [...document.querySelectorAll("[role=status]")].some((n) => n.textContent.includes(":")),
    null, { timeout: 30000 }).catch(() => {});
  const said = await tab.evaluate(() => [...document.querySelectorAll("[role=status]")].map((n) => n.textContent).filter(Boolean));
  return { focused, rows: named(tree, "article"), buttons: named(tree, "button"), said, places: await places(tab) };
}

// The landmarks, feeds and headings the browser's own accessibility tree
// shows, as "role name": the names a screen reader says, drawn capitals
// and all.
async function places(tab) {
  const cdp = await tab.context().newCDPSession(tab);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored && ["main", "region", "feed", "heading"].includes(n.role?.value) && n.name?.value)
    .map((n) => n.role.value + " " + n.name.value);
}

// A new browser window signed in on the main window.
async function mainWindow(viewport) {
  const context = await browser.newContext({ viewport });
  const tab = await watchedTab(context, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.goto(base + "/index.html");
  await tab.evaluate(() => quillet.ready);
  return { context, tab };
}

async function rows() {
  const { context, tab } = await mainWindow({ width: 1100, height: 800 });
  // The sticky panel, open beside the main window as the shell keeps it.
  const sticky = await watchedTab(context, seen.problems);
  await sticky.goto(base + "/sticky.html");
  await sticky.evaluate(() => quillet.ready);

  // Loops: a click on the row shows where the loop came from, a second
  // click puts it away; a click on its button does not open it.
  seen.heard = {};
  await view(tab, "2", "#loops > li.row");
  seen.heard.loops = await heard(tab, "#loops");
  const loop = tab.locator("#loops > li.row").first();
  await loop.locator(".loop-desc").click();
  seen.loopOpen = await loop.locator(".loop-more").isVisible();
  seen.loopQuote = await loop.locator(".loop-more .loop-quote").textContent();
  seen.loopFocused = await tab.evaluate(() => document.activeElement && document.activeElement.matches("#loops > li.row"));
  await picture(tab, "rows-loops");
  await loop.locator(".loop-desc").click();
  seen.loopClosed = await loop.locator(".loop-more").isHidden();
  await tab.keyboard.press(" ");
  seen.loopSpace = await loop.locator(".loop-more").isVisible();
  await judge(tab, "Loops");

  // Inbox: a click on a mail shows its original text.
  await view(tab, "3", "#mail > li.row");
  seen.heard.mail = await heard(tab, "#mail");
  const mail = tab.locator("#mail > li.row").first();
  await mail.locator(".mail-summary").click();
  seen.mailOpen = await mail.locator(".mail-more").isVisible();
  seen.mailText = await mail.locator(".mail-more").textContent();
  await picture(tab, "rows-inbox");
  await judge(tab, "Inbox");

  // Day: a click on an episode shows what was said in it; a click inside
  // what was said leaves it open.
  await view(tab, "7", "#day-episodes > li.row");
  seen.heard.day = await heard(tab, "#day-episodes");
  const episode = tab.locator("#day-episodes > li.row").first();
  await episode.locator(".episode-head").click();
  await episode.locator(".turns li.turn").first().waitFor({ timeout: 30000 });
  seen.turns = await episode.locator(".turns li.turn").allTextContents();
  await episode.locator(".turns li.turn").first().click();
  seen.turnsStayOpen = (await episode.locator(".turns").count()) === 1;
  await picture(tab, "rows-day");
  await judge(tab, "Day");

  // Meetings: both attendees of the invite under "Who will be there"; the
  // pre-meeting notes card is headed by the meeting's title.
  await view(tab, "4", "#meetings > li.row form.meeting-people input");
  seen.heard.meetings = await heard(tab, "#meetings");
  const meeting = tab.locator("#meetings > li.row").first();
  seen.meetingTitle = await meeting.locator(".meeting-title").textContent();
  seen.people = await meeting.locator("form.meeting-people input").inputValue();
  await picture(tab, "rows-meetings");
  await judge(tab, "Meetings");
  await meeting.locator('[data-ctl$="|notes"]').click();
  await sticky.locator("#plan").waitFor({ state: "visible", timeout: 60000 });
  seen.stickyHeadline = await sticky.locator("#headline").textContent();
  seen.stickyIntro = (await sticky.locator("#intro").isVisible()) ? await sticky.locator("#intro").textContent() : "";
  seen.stickyItems = await sticky.locator("#drafts li").count();
  await picture(sticky, "rows-sticky");
  await judge(sticky, "Sticky");

  // Today: a chip asked of a model that answers nothing shows no "{}".
  await view(tab, "1", ".chip");
  // The chip that asks for a briefing, whose empty answer once showed as "{}".
  const focus = tab.locator(".chip", { hasText: "What should I focus on today?" });
  await ((await focus.count()) ? focus.first() : tab.locator(".chip").first()).click();
  await tab.waitForFunction(() => document.querySelectorAll(".turn").length >= 2 && !document.querySelector(".turn[aria-busy]"), null,
    { timeout: 120000 });
  seen.chipAnswer = await tab.locator(".turn-nimbo").last().innerText();
  await picture(tab, "rows-today");
  await judge(tab, "Today");

  // Every other view of the main window, then every page of the rail.
  // Settings draws all its sections at once, when the last one is read.
  for (const [key, name, ready] of [["5", "Call notes"], ["6", "Settings", "#settings-jobs"]]) {
    await view(tab, key, ready);
    await settled(tab);
    await judge(tab, name);
  }
  // Settings' background jobs: what each does and how it stands.
  seen.jobs = await tab.locator("#view-settings .setting-table tr").evaluateAll((trs) =>
    trs.filter((tr) => tr.querySelector("td")).map((tr) => [...tr.querySelectorAll("td")].slice(0, 2).map((td) => td.textContent)));
  for (const part of ["jobs", "voice"]) {
    const file = path.join(screens, "rows-settings-" + part + ".png");
    await tab.locator("#settings-" + part).screenshot({ path: file });
    seen.screens.push(file);
  }
  const pages = await tab.locator(".rail a.rail-link").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  for (const page of [...pages, "popover.html"]) {
    const other = await watchedTab(context, seen.problems);
    await other.goto(base + "/" + page);
    await other.evaluate(() => quillet.ready);
    await settled(other);
    await judge(other, page);
    await other.close();
  }
  seen.pagesRead = pages.length + 1;
  await context.close();
}

async function permissions() {
  const { context, tab } = await mainWindow({ width: 1000, height: 760 });
  await tab.locator("#onboarding form").waitFor({ timeout: 30000 });
  for (let i = 0; i < 5; i++) {
    const step = await tab.locator("#onboarding form").getAttribute("data-step");
    if (step === "permissions") break;
    await tab.locator("#onboarding button.primary").click();
    await tab.waitForFunction((s) => document.querySelector("#onboarding form").dataset.step !== s, step);
  }
  await tab.locator(".onb-permission").first().waitFor({ timeout: 30000 });
  seen.states = Object.fromEntries(
    await tab.locator(".onb-permission").evaluateAll((ls) =>
      ls.map((l) => [l.querySelector("strong").textContent, l.querySelector(".onb-state").textContent])),
  );
  await picture(tab, "permissions");
  await context.close();
}

await report(browser, seen, async () => {
  seen.forbidden = [];
  await { rows, permissions }[scenario]();
});
