// Drives the real program's Studio by keyboard alone: reaches it from the
// main window's rail, writes a topic and reads the three drafts with their
// checks, edits one until a check fails and then passes, saves it, marks
// one posted, and reads the newest drafts of every platform; then the page
// at 200 % zoom and in dark. Takes a picture of
// each scheme. Prints what it saw as one JSON object.
//   node drive_studio.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, openFromRail, watchedTab, tabTo, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

const texts = (tab, selector) => tab.locator(selector).allTextContents();
const failing = (tab, selector) => tab.locator(selector + ' li.check[data-ok="false"] .label').allTextContents();

await report(browser, seen, async () => {
  {
    const context = await browser.newContext({ colorScheme: "light", viewport: { width: 900, height: 900 } });
    const tab = await openFromRail(context, seen.problems, base, token, "studio.html");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "studio-title");
    await tabTo(tab, "#topic");
    await tab.keyboard.type("Search, round 1: notes found by meaning");
    await tabTo(tab, "#write-go");
    await tab.keyboard.press("Enter");
    await tab.locator("#drafts li.draft").nth(2).waitFor({ timeout: 60000 });
    seen.angles = await texts(tab, "#drafts li.draft > .item-title");
    seen.parts = await texts(tab, "#drafts li.draft .part");
    seen.checkCount = await tab.locator("#drafts li.draft").first().locator("li.check").count();
    seen.headline = await tab.locator("#post-time .headline").textContent();
    seen.markupNodes = await tab.locator("#drafts img").count();
    seen.pwned = await tab.evaluate(() => window.__pwned === 1);

    // Edit the first draft until a check fails, then until it passes.
    await tabTo(tab, 'button[aria-label^="Edit: "]');
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#drafts form textarea"));
    await tab.keyboard.press("End");
    await tab.keyboard.type(" #search");
    await tab.locator('#drafts form li.check[data-ok="false"] .label', { hasText: "No hashtags" }).waitFor({ timeout: 30000 });
    seen.failingWhileEditing = await failing(tab, "#drafts form");
    for (let i = 0; i < " #search".length; i++) await tab.keyboard.press("Backspace");
    await tab.waitForFunction(
      () => ![...document.querySelectorAll('#drafts form li.check[data-ok="false"] .label')].some((n) => n.textContent === "No hashtags"),
      null, { timeout: 30000 });
    seen.failingAfter = await failing(tab, "#drafts form");
    await tabTo(tab, "#drafts form button[type=submit]");
    await tab.keyboard.press("Enter");
    await tab.locator("#drafts form").waitFor({ state: "detached", timeout: 30000 });
    seen.statusAfterEdit = await tab.locator("#status").textContent();

    // Mark the second draft posted.
    await tabTo(tab, '#drafts button[aria-label^="Mark posted: "]');
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#drafts form textarea"));
    await tabTo(tab, "#drafts form button[type=submit]");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => /Marked posted/.test(document.getElementById("status").textContent), null, { timeout: 30000 });
    await tab.locator("#groups li.group").first().waitFor({ timeout: 30000 });
    seen.groups = await texts(tab, "#groups .group-title");
    await tab.locator("#everywhere li").first().waitFor({ timeout: 30000 });
    seen.everywhere = await texts(tab, "#everywhere .item-title");
    seen.everywhereMeta = await texts(tab, "#everywhere .item-meta");
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "studio-light.png"), fullPage: true });

    // At 200 % zoom nothing runs off to the side.
    await tab.setViewportSize({ width: 450, height: 900 });
    seen.overflowAtZoom = await tab.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth + 1);
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "dark", viewport: { width: 900, height: 900 } });
    const tab = await watchedTab(context, seen.problems);
    await tab.goto(base + "/?token=" + token);
    await tab.evaluate(() => quillet.ready);
    await tab.goto(base + "/studio.html");
    await tab.locator("#groups li.group").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "studio-dark.png"), fullPage: true });
    await context.close();
  }
});
