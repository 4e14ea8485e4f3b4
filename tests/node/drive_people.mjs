// Drives the real program's people page by keyboard alone: reaches it from
// the main window's rail with Tab and Enter, opens a person with the
// arrows and Enter, confirms a fact, forgets the person after reading the
// preview, and reads the names as the page shows them; then the page's
// colours in light and dark. Prints what it saw as one JSON object.
//   node drive_people.mjs http://127.0.0.1:PORT TOKEN
import { launch, openFromRail, watchedTab, tabTo, report } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

const names = (tab) => tab.locator("#people .person-row-name").allTextContents();
const focusedName = (tab) =>
  tab.evaluate(() => {
    const row = document.activeElement && document.activeElement.closest("#people li.row");
    return row ? row.querySelector(".person-row-name").textContent : null;
  });

await report(browser, seen, async () => {
  {
    const context = await browser.newContext({ colorScheme: "light" });
    const tab = await openFromRail(context, seen.problems, base, token, "people.html");
    await tab.locator("#people li.row").first().waitFor({ timeout: 30000 });
    await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#people li.row"));
    seen.names = await names(tab);
    seen.images = await tab.locator("#people img, #person img").count();
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);

    // Down to Mira Shah and into her view.
    for (let i = 0; i < 5 && (await focusedName(tab)) !== "Mira Shah"; i++) await tab.keyboard.press("ArrowDown");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "person-name");
    await tabTo(tab, 'button[aria-label="Confirm: Acme"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#facts .badge", { hasText: "you confirmed" }).first().waitFor({ timeout: 30000 });
    seen.confirmed = await tab.locator("#facts .badge").first().textContent();

    // Forget: the preview first; nothing goes until it is confirmed.
    await tabTo(tab, "#forget");
    await tab.keyboard.press("Enter");
    await tab.locator("#forget-review:not([hidden])").waitFor({ timeout: 30000 });
    seen.previewTitle = await tab.locator("#forget-review-title").textContent();
    seen.previewGroups = await tab.locator("#forget-review-groups .forget-label").allTextContents();
    seen.stillThereDuringPreview = (await tab.evaluate(() => quillet.invoke("get_people_for_review"))).some(
      (p) => p.display_name === "Mira Shah");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "forget-review-cancel");
    await tab.keyboard.press("Tab");
    await tab.keyboard.press("Enter");
    await tab.locator("#forget-review").waitFor({ state: "hidden", timeout: 30000 });
    await tab.waitForFunction(() => ![...document.querySelectorAll("#people .person-row-name")].some((n) => n.textContent === "Mira Shah"));
    seen.afterForget = await names(tab);
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "dark" });
    const tab = await watchedTab(context, seen.problems);
    await tab.goto(base + "/?token=" + token);
    await tab.evaluate(() => quillet.ready);
    await tab.goto(base + "/people.html");
    await tab.locator("#people li.row").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await context.close();
  }
});
