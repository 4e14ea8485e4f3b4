// Drives the real program's pages with the mouse and reads every page's
// words, and prints what it saw as one JSON object; the calling test
// judges it.
//   node drive_rows_words.mjs http://127.0.0.1:PORT TOKEN rows|permissions
// rows: a click on a loop, a mail and an episode opens what each holds;
//   Meetings lists who will be there and its "Pre-meeting notes" puts a
//   card in the sticky panel; a chip is asked; then the text of every view
//   and every page is searched for words no page may show. A picture of
//   each page touched goes to the screens folder.
// permissions: the first run's permission states as the page shows them.
import path from "node:path";
import { launch, watchedTab } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token, scenario] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [], screens: [] };

// What no page may show: a raw empty answer, an internal meeting id, and
// names the windows do not use.
const FORBIDDEN = [
  ["{}", /\{\s*\}/],
  ["gcal:", /gcal:/],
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
  await view(tab, "2", "#loops > li.row");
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
  const mail = tab.locator("#mail > li.row").first();
  await mail.locator(".mail-summary").click();
  seen.mailOpen = await mail.locator(".mail-more").isVisible();
  seen.mailText = await mail.locator(".mail-more").textContent();
  await picture(tab, "rows-inbox");
  await judge(tab, "Inbox");

  // Day: a click on an episode shows what was said in it; a click inside
  // what was said leaves it open.
  await view(tab, "7", "#day-episodes > li.row");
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
  await tab.locator(".chip").first().click();
  await tab.waitForFunction(() => document.querySelectorAll(".turn").length >= 2 && !document.querySelector(".turn[aria-busy]"), null,
    { timeout: 120000 });
  seen.chipAnswer = await tab.locator(".turn-nimbo").last().innerText();
  await picture(tab, "rows-today");
  await judge(tab, "Today");

  // Every other view of the main window, then every page of the rail.
  for (const [key, name] of [["5", "Call notes"], ["6", "Settings"]]) {
    await view(tab, key);
    await settled(tab);
    await judge(tab, name);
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

try {
  seen.forbidden = [];
  await { rows, permissions }[scenario]();
} catch (e) {
  seen.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}
console.log(JSON.stringify(seen));
