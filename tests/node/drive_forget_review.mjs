// Asks the real program to forget someone by voice, from its main window:
// each voice conversation started here has the agent service call the
// forget tool, whose review the page must show. The first review, on
// Today, is cancelled by keyboard and the person is still known; the
// second, on the people page, is confirmed and the person is gone from the
// memory and from the page's list. Prints what it saw as one JSON object;
// with SHOTS_DIR set, it leaves pictures of the review in light and dark.
//   node drive_forget_review.mjs http://127.0.0.1:PORT TOKEN
import { launch, report, signedInTab, tabTo, lightAndDark } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

const known = (tab) =>
  tab.evaluate(async () => (await quillet.invoke("get_people_for_review")).map((p) => p.display_name));

// A voice conversation, started as the talk button starts one; the agent
// service answers it with the forget tool's call.
async function talk(tab) {
  await tab.evaluate(async () => {
    // The one before has ended by the time this one starts.
    for (let i = 0; i < 100 && (await quillet.invoke("agent_active")); i++) await new Promise((r) => setTimeout(r, 100));
    await quillet.invoke("agent_start");
  });
  const dialog = tab.locator("#forget-review");
  await dialog.waitFor({ timeout: 60000 });
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "forget-review-cancel");
  return {
    title: await dialog.locator("#forget-review-title").textContent(),
    labels: await dialog.locator(".forget-label").allTextContents(),
  };
}

const stop = (tab) => tab.evaluate(() => quillet.invoke("agent_stop"));

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const tab = await signedInTab(context, seen.problems, base, token, "index.html");
  await tab.evaluate(() => quillet.ready);
  seen.before = await known(tab);

  seen.first = await talk(tab);
  await lightAndDark(tab, "forget-review");
  await tab.keyboard.press("Enter");
  await tab.locator("#forget-review").waitFor({ state: "hidden", timeout: 30000 });
  seen.afterCancel = await known(tab);
  await stop(tab);

  // The second time the main window shows the people page.
  await tab.goto(base + "/people.html");
  await tab.evaluate(() => quillet.ready);
  await tab.locator("#people li.row").first().waitFor({ timeout: 30000 });
  seen.second = await talk(tab);
  await tabTo(tab, "#forget-review-confirm");
  await tab.keyboard.press("Enter");
  await tab.locator("#forget-review").waitFor({ state: "hidden", timeout: 30000 });
  seen.afterForget = await known(tab);
  await tab.waitForFunction(() => !document.querySelector("#people li.row"), null, { timeout: 30000 });
  await stop(tab);
  await context.close();
});
