// Drives the real program's call notes and audio settings by keyboard
// alone: reaches "Call notes" on the rail with Tab, opens the first note's
// own notes with Enter, types and saves them with Ctrl+Enter, reloads and
// reads them back; reads the summary as the page shows it; runs the
// microphone test and records its countdown; and reads the page's colours
// in light and dark. Prints what it saw as one JSON object.
//   node drive_calls.mjs http://127.0.0.1:PORT TOKEN
import { launch, watchedTab, tabTo, report } from "./harness.mjs";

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

async function toCallNotes(tab) {
  await tabTo(tab, '.rail button[data-view="calls"]');
  await tab.keyboard.press("Enter");
  await tab.locator("#call-notes li.row").first().waitFor({ timeout: 30000 });
}

await report(browser, seen, async () => {
  {
    const { context, tab } = await open("light");
    await toCallNotes(tab);
    // The view puts the focus on its first row; Enter goes into its notes.
    await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#call-notes li.row"));
    await tab.keyboard.press("Enter");
    seen.editing = await tab.evaluate(() => document.activeElement.className);
    await tab.keyboard.type("Send Grace the deck");
    await tab.keyboard.press("Control+Enter");
    await tab.locator("#call-notes .call-actions span", { hasText: "Saved" }).first().waitFor({ timeout: 30000 });
    seen.summary = await tab.locator("#call-notes .call-summary").first().textContent();
    seen.summaryImages = await tab.locator("#call-notes .call-summary img").count();
    seen.pwned = await tab.evaluate(() => window.__pwned === 1);
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);

    await tab.reload();
    await tab.evaluate(() => quillet.ready);
    await toCallNotes(tab);
    seen.afterReload = await tab.locator("#call-notes textarea").first().inputValue();

    // The microphone test from Settings, by keyboard too.
    await tabTo(tab, '.rail button[data-view="settings"]');
    await tab.keyboard.press("Enter");
    // Settings draws its sections from several commands, then puts the
    // focus on its region; tabbing before that would land in the old ones.
    await tab.locator("#settings-voice #mic-test-seconds").waitFor({ timeout: 30000 });
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "view-settings");
    await tabTo(tab, "#mic-test-seconds");
    await tab.keyboard.press("Control+A");
    await tab.keyboard.type("5");
    await tab.keyboard.press("Tab");
    await tab.keyboard.press("Enter");
    seen.countdown = [];
    const until = Date.now() + 60000;
    while (Date.now() < until) {
      const t = await tab.locator("#mic-test-left").textContent();
      if (t && seen.countdown[seen.countdown.length - 1] !== t) seen.countdown.push(t);
      if (t === "Done") break;
      await tab.waitForTimeout(100);
    }
    await context.close();
  }
  {
    const { context, tab } = await open("dark");
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await context.close();
  }
});
