// Drives the inbox panel of the real program over its headless transport
// the way a user would, with the keyboard, and prints what it saw as one
// JSON object; the calling test judges it (and the database).
//   node drive_inbox.mjs http://127.0.0.1:PORT TOKEN
// It reads the ready items, the check-ins and the mail; puts the second
// item off with l and dismisses the third with x; sends the first item's
// card with Tab and Enter; answers the check-in, applies it, and reads the
// loop under Loops in the main window.
import { launch, watchProblems, report } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
const keys = (tab, sel) => tab.locator(sel + " > li.row").evaluateAll((rs) => rs.map((r) => r.dataset.key));
await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 360, height: 480 } });
  const tab = await context.newPage();
  watchProblems(tab, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.goto(base + "/popover.html");
  await tab.evaluate(() => quillet.ready);
  await tab.locator("#ready .action-card").waitFor({ timeout: 30000 });
  await tab.locator("#mail > li.row").first().waitFor({ timeout: 30000 });
  await tab.locator("#checkins > li.row").first().waitFor({ timeout: 30000 });
  seen.ready = await keys(tab, "#ready");
  seen.titles = await tab.locator("#ready .ready-title").allTextContents();
  seen.quotes = await tab.locator("#ready .loop-quote").allTextContents();
  seen.mail = await tab.locator("#mail .mail-summary").allTextContents();
  seen.card = await tab.locator("#ready .action-card .action-title").allTextContents();
  seen.buttons = await tab.locator("#ready .action-card .action-buttons button").allTextContents();

  // The second item off for an hour, the third dismissed, by their letters.
  await tab.locator('#ready li.row[data-key="r2"]').focus();
  await tab.keyboard.press("l");
  await tab.waitForFunction(() => !document.querySelector('#ready li.row[data-key="r2"]'));
  seen.afterLater = await keys(tab, "#ready");
  await tab.locator('#ready li.row[data-key="r3"]').focus();
  await tab.keyboard.press("x");
  await tab.waitForFunction(() => !document.querySelector('#ready li.row[data-key="r3"]'));
  seen.afterDismiss = await keys(tab, "#ready");

  // The card of the first item: Tab from the item reaches Send.
  await tab.locator('#ready li.row[data-key="r1"]').focus();
  await tab.keyboard.press("Tab");
  seen.tabbedTo = await tab.evaluate(() => document.activeElement.textContent);
  await tab.keyboard.press("Enter");
  const failed = tab.locator('#ready li.row[data-key="r1"] .action-card[data-state="failed"]');
  await failed.waitFor({ timeout: 30000 });
  seen.cardResult = await failed.locator(".action-result").textContent();

  // The check-in: a line, what Nimbo understood, then Apply.
  await tab.locator("#checkins > li.row input").first().focus();
  await tab.keyboard.type("Yes, the call with Ann happened");
  await tab.keyboard.press("Enter");
  await tab.locator("#checkins .understood-text").waitFor({ timeout: 60000 });
  seen.understood = await tab.locator("#checkins .understood-text").textContent();
  seen.focusedAfterUnderstanding = await tab.evaluate(() => document.activeElement.textContent);
  await tab.keyboard.press("Enter");
  await tab.locator("#no-checkins").waitFor({ timeout: 30000 });
  seen.pwned = await tab.evaluate(() => window.__pwned === 1 || document.title === "pwned");
  seen.images = await tab.locator("img").count();

  // The loop shows done under Loops in the main window.
  const main = await context.newPage();
  watchProblems(main, seen.problems);
  await main.goto(base + "/index.html");
  await main.evaluate(() => quillet.ready);
  await main.keyboard.press("Control+2");
  await main.locator("#loops > li.row").first().waitFor({ timeout: 30000 });
  seen.loops = await main.locator("#loops > li.row").evaluateAll((rs) => rs.map((r) => ({ id: r.dataset.key, status: r.dataset.status })));
  await context.close();
});
