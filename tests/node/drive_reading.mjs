// Looks at the real program's reading page in dark at twice the text size,
// then drives it in light by keyboard alone: reaches it from the main
// window's rail, reads the listed posts as the page shows them, starts the
// collection " Reading list " and sees it stay active after a reload, opens,
// stops and deletes it, backs out of "Forget everything read" and then
// confirms it. Prints what it saw as one
// JSON object. With SHOTS_DIR set, it leaves a screenshot of each look.
//   node drive_reading.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, openFromRail, watchedTab, tabTo, report } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };

const shot = async (tab, name) => {
  if (shots) await tab.screenshot({ path: path.join(shots, name + ".png"), fullPage: true });
};
const texts = (tab, selector) => tab.locator(selector).allTextContents();
const activeCollections = (tab) =>
  tab.evaluate(() => [...document.querySelectorAll("#collections li.row")]
    .filter((r) => r.querySelector(".badge"))
    .map((r) => r.querySelector(".collection-name span").textContent));

await report(browser, seen, async () => {
  {
    // Dark, and 200 % zoom: a 550-pixel-wide window at twice the scale.
    const context = await browser.newContext({ colorScheme: "dark", viewport: { width: 550, height: 800 }, deviceScaleFactor: 2 });
    const tab = await watchedTab(context, seen.problems);
    await tab.goto(base + "/?token=" + token);
    await tab.evaluate(() => quillet.ready);
    await tab.goto(base + "/reading.html");
    await tab.locator("#posts li.row").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    seen.overflowsAtZoom = await tab.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    await shot(tab, "reading-dark-zoomed");
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "light", viewport: { width: 1100, height: 900 } });
    const tab = await openFromRail(context, seen.problems, base, token, "reading.html");
    await tab.locator("#posts li.row").first().waitFor({ timeout: 30000 });
    await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#posts li.row"));
    seen.posts = await texts(tab, "#posts .post-text");
    seen.images = await tab.locator("#posts img").count();
    seen.counts = await texts(tab, "#counts .count");
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await shot(tab, "reading-light");

    // Start " Reading list " from the name field, by keyboard.
    await tabTo(tab, "#collection-name");
    await tab.keyboard.type(" Reading list ");
    await tab.keyboard.press("Enter");
    await tab.locator("#collections li.row .badge").first().waitFor({ timeout: 30000 });
    seen.started = await activeCollections(tab);
    seen.collectingLine = await tab.locator("#collecting-line").textContent();
    await tab.reload();
    await tab.locator("#collections li.row").first().waitFor({ timeout: 30000 });
    seen.afterReload = await activeCollections(tab);
    seen.collectingAfterReload = await tab.locator("#collecting-line").textContent();

    // Open it with Enter, back to the filter, stop collecting, and delete it
    // with its letter.
    await tabTo(tab, "#collections li.row");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.getElementById("posts-title").textContent.startsWith("Posts in"));
    seen.openedTitle = await tab.locator("#posts-title").textContent();
    await tabTo(tab, "#close-collection", true);
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.getElementById("posts-title").textContent === "Posts");
    seen.postsBackOnFilter = await tab.locator("#posts li.row").count();
    await tabTo(tab, "#stop");
    await tab.keyboard.press("Enter");
    await tab.locator("#stop").waitFor({ state: "hidden", timeout: 30000 });
    seen.afterStop = await tab.locator("#collecting-line").textContent();
    seen.keptAfterStop = await tab.locator("#collections li.row").count();
    await tabTo(tab, "#collections li.row");
    await tab.keyboard.press("d");
    await tab.locator("#no-collections").waitFor({ timeout: 30000 });
    seen.collectionsAfterDelete = await tab.locator("#collections li.row").count();
    // One more, for forgetting to take.
    await tabTo(tab, "#collection-name");
    await tab.keyboard.type("Later");
    await tab.keyboard.press("Enter");
    await tab.locator("#collections li.row").first().waitFor({ timeout: 30000 });

    // Forgetting asks first: Escape keeps everything.
    await tabTo(tab, "#forget");
    await tab.keyboard.press("Enter");
    await tab.locator("#forget-dialog:not([hidden])").waitFor({ timeout: 30000 });
    seen.dialogFocus = await tab.evaluate(() => document.activeElement.id);
    await shot(tab, "reading-forget");
    await tab.keyboard.press("Escape");
    await tab.locator("#forget-dialog").waitFor({ state: "hidden", timeout: 30000 });
    seen.focusAfterCancel = await tab.evaluate(() => document.activeElement.id);
    seen.postsAfterCancel = (await tab.evaluate(() => quillet.invoke("x_summary"))).posts;
    await tab.keyboard.press("Enter");
    await tab.locator("#forget-dialog:not([hidden])").waitFor({ timeout: 30000 });
    await tab.keyboard.press("Tab");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => /^Forgot \d+ posts?\.$/.test(document.getElementById("status").textContent));
    seen.forgot = await tab.locator("#status").textContent();
    seen.postsAfterForget = await tab.locator("#posts li.row").count();
    seen.collectionsAfterForget = await tab.locator("#collections li.row").count();
    await context.close();
  }
});
