// The real program's pages in a plain browser, over its headless
// transport, and what it printed as one JSON object; the calling test
// judges it. Screens of every page looked at go to QUILLET_SCREENS.
//   node drive_browser.mjs http://127.0.0.1:PORT TOKEN tabs|pages|google
import path from "node:path";
import { mkdirSync } from "node:fs";
import { launch, watchedTab } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token, scenario] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [], failed: [], screens: [] };
mkdirSync(screens, { recursive: true });

// A signed-in tab whose answers of 400 and up are kept in `failed`.
async function open(context, page = "") {
  const tab = await watchedTab(context, seen.problems);
  tab.on("response", (r) => {
    if (r.status() >= 400) seen.failed.push(r.status() + " " + new URL(r.url()).pathname);
  });
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  if (page) {
    await tab.goto(base + "/" + page);
    await tab.evaluate(() => quillet.ready);
  }
  return tab;
}

async function shot(target, name) {
  const file = path.join(screens, "browser-" + name + ".png");
  await target.screenshot({ path: file });
  seen.screens.push(file);
}

// Eight tabs, each with its stream of events: all load, all can call, and
// an event one of them causes reaches every one.
async function tabs(context) {
  const all = [];
  for (let i = 0; i < 8; i++) {
    const tab = await open(context);
    await tab.evaluate(() => {
      window.__heard = 0;
      quillet.listen("mail-items-changed", () => window.__heard++);
    });
    all.push(tab);
  }
  seen.opened = all.length;
  await all[7].evaluate(() => quillet.invoke("keep_mail_item", { id: "no-such-mail" }));
  seen.heard = [];
  for (const tab of all) {
    await tab.waitForFunction(() => window.__heard > 0, null, { timeout: 20000 }).catch(() => {});
    seen.heard.push(await tab.evaluate(() => window.__heard));
  }
  // A page closed leaves the others listening.
  await all[0].close();
  await all[1].evaluate(() => quillet.invoke("keep_mail_item", { id: "no-such-mail" }));
  await all[1].waitForFunction(() => window.__heard > 1, null, { timeout: 20000 }).catch(() => {});
  seen.heardAfterClose = await all[1].evaluate(() => window.__heard);
}

// Meetings, call notes, Settings, Day and Dream as a user visits them, and
// the look page with its scene frame.
async function pages(context) {
  const tab = await open(context);
  await tab.keyboard.press("Control+4");
  await tab.locator("#meeting-notes li.row").first().waitFor({ timeout: 30000 });
  await shot(tab, "meetings");
  await tab.keyboard.press("Control+5");
  await tab.locator("#call-notes .call-summary").first().waitFor({ timeout: 30000 });
  seen.callHeadings = await tab.locator("#call-notes .call-summary :is(h1,h2,h3,h4,h5,h6)").allTextContents();
  seen.callBullets = await tab.locator("#call-notes .call-summary li").allTextContents();
  seen.callSummary = await tab.locator("#call-notes .call-summary").first().textContent();
  await shot(tab, "call-notes");
  await tab.keyboard.press("Control+6");
  await tab.locator("#settings-privacy").waitFor({ timeout: 30000 });
  // The last section drawn: every part's reads have landed.
  await tab.locator("#settings-nav button").last().waitFor();
  seen.persona = await tab.$eval('[data-setting="get_nimbo_persona"]', (s) => ({
    shown: s.selectedOptions[0] ? s.selectedOptions[0].textContent : "",
    options: Array.from(s.options).map((o) => o.textContent),
  }));
  seen.sites = await tab.locator("#settings-privacy fieldset label").allTextContents();
  seen.guardLine = await tab.locator("#settings-privacy .guard-state").textContent();
  seen.observationSwitch = await tab.locator('[data-setting="get_observation_state"]').count();
  seen.googleHelp = await tab.locator("#settings-connections .google-client-help").count();
  seen.googleForm = await tab.locator("#settings-connections .google-client").count();
  seen.googleAvailable = (await tab.evaluate(() => quillet.invoke("google_status"))).available;
  seen.googleConnectHidden = await tab.getByRole("button", { name: "Connect Google" }).isHidden();
  for (const id of ["voice", "privacy", "connections"]) await shot(tab.locator("#settings-" + id), "settings-" + id);
  await tab.keyboard.press("Control+7");
  await tab.locator("#day-episodes li.row").first().waitFor({ timeout: 30000 });
  seen.episodeHead = await tab.locator("#day-episodes li.row .episode-head").first().textContent();
  seen.episodeLines = await tab.locator("#day-episodes li.row").first().evaluate((r) => {
    const top = (sel) => { const n = r.querySelector(sel); return n ? Math.round(n.getBoundingClientRect().top) : null; };
    return { head: top(".episode-head"), summary: top(".episode-summary") };
  });
  await shot(tab, "day");
  await tab.goto(base + "/dream.html");
  await tab.locator("#history li").first().waitFor();
  seen.dreamHistory = await tab.locator("#history li").allTextContents();
  seen.dreamRecords = (await tab.evaluate(() => quillet.invoke("dream_history"))).length;
  await shot(tab, "dream");
  // The look page's scene frame loads from this origin.
  const look = await open(context, "look.html");
  await look.waitForFunction(() => {
    const f = document.getElementById("scene");
    return f && f.contentWindow;
  });
  const scene = look.frames().find((f) => f.url().endsWith("/look-scene.html"));
  seen.sceneLoaded = Boolean(scene) && (await scene.evaluate(() => document.readyState).catch(() => "blocked")) !== "blocked";
  seen.frames = look.frames().map((f) => f.url().replace(base, ""));
  await shot(look, "look");
}

// The first run's Google step in a build with no Google client: the own
// client form is there, and once one is saved the connect button is too.
async function google(context) {
  const tab = await open(context);
  await tab.locator('#onboarding form[data-step="google"]').waitFor({ timeout: 30000 });
  seen.helpShown = await tab.locator("#onboarding .google-client-help").count();
  seen.helpLink = await tab.locator("#onboarding .google-client-help a").getAttribute("href");
  seen.connectHidden = await tab.getByRole("button", { name: "Connect Google" }).isHidden();
  await shot(tab, "first-run-google");
  await tab.getByLabel("Google client id").fill("own-client.apps.googleusercontent.com");
  await tab.getByLabel("Google client secret").fill("own-secret-1");
  await tab.keyboard.press("Enter");
  await tab.locator("#onboarding .google-client .setting-status", { hasText: "Saved." }).waitFor({ timeout: 20000 });
  seen.connectHiddenAfter = await tab.getByRole("button", { name: "Connect Google" }).isHidden();
  seen.step = await tab.locator("#onboarding form").first().getAttribute("data-step");
  seen.available = (await tab.evaluate(() => quillet.invoke("google_status"))).available;
}

try {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  await { tabs, pages, google }[scenario](context);
} catch (e) {
  seen.error = String(e && e.stack ? e.stack : e);
}
await browser.close();
console.log(JSON.stringify(seen));
