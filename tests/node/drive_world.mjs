// Drives the real program's world page by keyboard alone: reaches it from
// the main window's rail, opens a thing the memory holds with the arrows
// and Enter, corrects it in the form and saves, then reloads and reads the
// correction and the earlier version back; asks for recent conversations to
// be digested again; reads the graph's lists and drawing; then Settings'
// looked-away moments and Resume, and the page's colours in light and dark.
// Prints what it saw as one JSON object.
//   node drive_world.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, openFromRail, signedInTab, tabTo, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

const names = (tab) => tab.locator("#things .world-name").allTextContents();
const focusedName = (tab) =>
  tab.evaluate(() => {
    const row = document.activeElement && document.activeElement.closest("#things li.row");
    return row ? row.querySelector(".world-name").textContent : null;
  });
const focusedId = (tab) => tab.evaluate(() => (document.activeElement ? document.activeElement.id : null));

async function openThing(tab, name) {
  await tabTo(tab, "#things li.row");
  for (let i = 0; i < 10 && (await focusedName(tab)) !== name; i++) await tab.keyboard.press("ArrowDown");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "correct-summary");
}

await report(browser, seen, async () => {
  {
    const context = await browser.newContext({ colorScheme: "light" });
    const tab = await openFromRail(context, seen.problems, base, token, "world.html");
    await tab.locator("#things li.row").first().waitFor({ timeout: 30000 });
    seen.names = await names(tab);
    seen.streams = await tab.locator("#streams .world-row-name").allTextContents();
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "world-light.png"), fullPage: true });

    // The workstream's detail by keyboard.
    await tabTo(tab, "#streams li.row");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "stream-name");
    seen.streamName = await tab.locator("#stream-name").textContent();

    // Correct Acme Corp: new words, a status, saved from the keyboard.
    await openThing(tab, "Acme Corp");
    await tab.keyboard.press("Control+A");
    await tab.keyboard.type("our main supplier");
    await tab.keyboard.press("Tab");
    seen.statusFocused = (await focusedId(tab)) === "correct-status";
    await tab.keyboard.type("invoice paid");
    await tab.keyboard.press("Tab");
    seen.saveFocused = (await focusedId(tab)) === "correct-save";
    await tab.keyboard.press("Enter");
    await tab.locator("#thing-notice", { hasText: "Saved" }).waitFor({ timeout: 30000 });

    // After a reload the correction is what the memory holds, and the old
    // words are the earlier version.
    await tab.reload();
    await tab.evaluate(() => quillet.ready);
    await tab.locator("#things li.row").first().waitFor({ timeout: 30000 });
    await openThing(tab, "Acme Corp");
    await tab.locator("#versions li").first().waitFor({ timeout: 30000 });
    seen.summaryAfterReload = await tab.inputValue("#correct-summary");
    seen.statusAfterReload = await tab.inputValue("#correct-status");
    seen.versions = await tab.locator("#versions .world-summary").allTextContents();
    seen.versionMeta = await tab.locator("#versions .loop-meta").first().textContent();

    await tabTo(tab, "#relearn", true);
    await tab.keyboard.press("Enter");
    await tab.locator("#notice", { hasText: "digested again" }).waitFor({ timeout: 30000 });
    seen.relearn = await tab.locator("#notice").textContent();

    seen.graphNodes = await tab.locator("#graph-nodes li").count();
    seen.graphCircles = await tab.locator("#graph-drawing circle").count();
    seen.graphTexts = await tab.locator("#graph-drawing text").allTextContents();
    seen.images = await tab.locator("img").count();
    await context.close();
  }
  {
    // Settings: the moments Nimbo looked away, and Resume by keyboard.
    const context = await browser.newContext({ colorScheme: "light" });
    const tab = await signedInTab(context, seen.problems, base, token);
    await tab.keyboard.press("Control+6");
    await tab.locator("#settings-privacy .looked-away").waitFor({ timeout: 30000 });
    seen.lookedAway = await tab.locator("#settings-privacy .looked-away-list li").allTextContents();
    seen.lookedAwayImages = await tab.locator("#settings-privacy img").count();
    await tabTo(tab, '#settings-nav button[data-section="privacy"]');
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "settings-privacy-title");
    await tabTo(tab, "#settings-privacy .looked-away button");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => {
      const t = document.querySelector("#settings-privacy .looked-away .setting-status").textContent;
      return t && t !== "Working…";
    }, null, { timeout: 30000 });
    seen.resumed = await tab.locator("#settings-privacy .looked-away .setting-status").textContent();
    seen.guardAfterResume = await tab.evaluate(() => quillet.invoke("get_guard_state"));
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "dark" });
    const tab = await signedInTab(context, seen.problems, base, token, "world.html");
    await tab.locator("#things li.row").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "world-dark.png"), fullPage: true });
    await context.close();
  }
});
