// Drives the real program's Dream page by keyboard alone, in light, then
// looks at it in dark: reaches it from the main window's rail, sets "At
// most" to 3 and switches videos off, runs a pass with "Run now", waits for
// its log to end, and reads the log, the loops left and what markup the
// page made of a loop text; asks whether Nimbo could do the loop left, and
// gives an agent a job with no words, then with words. Prints what it saw
// as one JSON object.
//   node drive_dream.mjs http://127.0.0.1:PORT TOKEN
import { launch, openFromRail, watchedTab, tabTo, report } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
const texts = (tab, selector) => tab.locator(selector).allTextContents();

await report(browser, seen, async () => {
  {
    const context = await browser.newContext({ colorScheme: "light", viewport: { width: 1000, height: 900 } });
    const tab = await openFromRail(context, seen.problems, base, token, "dream.html");
    await tab.locator("#report-when").filter({ hasText: /./ }).waitFor({ timeout: 30000 });
    await tabTo(tab, "#kind-video");
    await tab.keyboard.press("Space");
    await tab.waitForFunction(() => document.getElementById("status").textContent === "Saved.");
    await tabTo(tab, "#max");
    await tab.keyboard.press("Control+a");
    await tab.keyboard.type("3");
    await tab.keyboard.press("Tab");
    await tab.waitForFunction(() => document.getElementById("status").textContent === "Saved.");
    seen.settings = await tab.evaluate(() => quillet.invoke("dream_settings_get"));
    await tabTo(tab, "#run-now");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(
      () => [...document.querySelectorAll("#log li")].some((li) => li.textContent.startsWith("Done.")),
      null,
      { timeout: 60000 },
    );
    seen.log = await texts(tab, "#log li");
    seen.left = await texts(tab, "#left .dream-title");
    seen.leftWhy = await texts(tab, "#left .why");
    seen.markupNodes = await tab.locator("#left img, #log img").count();
    seen.handOverButtons = await tab.locator("#left button.hand-over").count();
    await tabTo(tab, "#left button.ask-verdict", true);
    await tab.keyboard.press("Enter");
    await tab.locator("#left .verdict").filter({ hasText: /^(Yes|No|That)/ }).waitFor({ timeout: 30000 });
    seen.verdict = await texts(tab, "#left .verdict");
    const started = async () => {
      await tab.waitForFunction(() => !["", "Starting…"].includes(document.getElementById("start-status").textContent));
      return tab.locator("#start-status").textContent();
    };
    await tabTo(tab, "#start-send");
    await tab.keyboard.press("Enter");
    seen.startEmpty = await started();
    await tabTo(tab, "#start-text", true);
    await tab.keyboard.type("Find three flights to Oslo");
    await tabTo(tab, "#start-kind");
    await tab.keyboard.press("End");
    seen.startKind = await tab.locator("#start-kind").inputValue();
    await tabTo(tab, "#start-send");
    await tab.evaluate(() => (document.getElementById("start-status").textContent = ""));
    await tab.keyboard.press("Enter");
    seen.startSent = await started();
    seen.startKept = await tab.locator("#start-text").inputValue();
    seen.settingsShown = await tab.locator("#max").inputValue();
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    seen.history = await texts(tab, "#history li");
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "dark", viewport: { width: 600, height: 800 } });
    const tab = await watchedTab(context, seen.problems);
    await tab.goto(base + "/?token=" + token);
    await tab.evaluate(() => quillet.ready);
    await tab.goto(base + "/dream.html");
    await tab.locator("#log li").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    seen.overflows = await tab.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    await context.close();
  }
});
