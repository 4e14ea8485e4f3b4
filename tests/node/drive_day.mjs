// Drives the real program's Day view by keyboard alone: reaches "Day" on
// the rail with Tab, opens the first episode's turns with Enter, goes a day
// back with Left and on again with Right, writes the day's story with the
// button, and reads the page's colours in light and dark. Prints what it
// saw as one JSON object.
//   node drive_day.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, watchedTab, tabTo, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

async function open(colorScheme) {
  const context = await browser.newContext({ colorScheme });
  const tab = await watchedTab(context, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  return { context, tab };
}

const titles = (tab) => tab.locator("#day-episodes li.row > .episode-head strong").allTextContents();

await report(browser, seen, async () => {
  {
    const { context, tab } = await open("light");
    await tabTo(tab, '.rail button[data-view="sessions"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#day-episodes li.row").first().waitFor({ timeout: 30000 });
    await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#day-episodes li.row"));
    seen.today = await titles(tab);
    seen.date = await tab.locator("#day-date").textContent();
    seen.pending = await tab.locator("#day-pending").textContent();
    seen.sessions = await tab.locator("#day-sessions li.row").count();
    seen.images = await tab.locator("#day-episodes img").count();
    await tab.keyboard.press("Enter");
    await tab.locator("#day-episodes .turns li.turn").first().waitFor({ timeout: 30000 });
    seen.turns = await tab.locator("#day-episodes .turns li.turn").allTextContents();

    await tab.keyboard.press("ArrowLeft");
    await tab.waitForFunction((d) => document.getElementById("day-date").textContent !== d, seen.date);
    await tab.locator("#day-episodes li.row").first().waitFor({ timeout: 30000 });
    seen.yesterday = await titles(tab);
    await tab.keyboard.press("ArrowRight");
    await tab.waitForFunction((d) => document.getElementById("day-date").textContent === d, seen.date);
    await tab.waitForFunction(() => document.querySelectorAll("#day-episodes li.row").length === 2);
    seen.backToToday = await titles(tab);

    await tabTo(tab, "#day-write");
    await tab.keyboard.press("Enter");
    await tab.locator("#day-story p:not(.muted)").first().waitFor({ timeout: 60000 });
    seen.story = await tab.locator("#day-story p").allTextContents();
    seen.pwned = await tab.evaluate(() => window.__pwned === 1);
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "day-light.png"), fullPage: true });
    await context.close();
  }
  {
    const { context, tab } = await open("dark");
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tabTo(tab, '.rail button[data-view="sessions"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#day-episodes li.row").first().waitFor({ timeout: 30000 });
    await tab.screenshot({ path: path.join(screens, "day-dark.png"), fullPage: true });
    await context.close();
  }
});
