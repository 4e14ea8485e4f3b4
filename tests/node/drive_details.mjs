// Drives the real program's Settings and chat by keyboard: reads what
// Nimbo wrote about the user, asks for the welcome steps again, reads what
// is in front, previews the weekly count, reads the work figures, looks for
// loops now, adds the corrections to the training examples twice, reads the
// check-ins under Loops, and asks
// a question with "Look at my screen" on. Prints what it saw as one JSON
// object; pictures go to SCREENS when given.
//   node drive_details.mjs BASE TOKEN SCREENS
import path from "node:path";
import { launch, watchedTab, report } from "./harness.mjs";

const [base, token, screens] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
const T = { timeout: 60000 };

// Presses the button named `label` by keyboard and answers the sentence
// its status line then says.
async function press(tab, label) {
  const b = tab.locator("button", { hasText: label }).first();
  const line = b.locator("xpath=following-sibling::p[contains(@class,'setting-status')][1]");
  await line.evaluate((p) => (p.textContent = ""));
  await b.focus();
  await tab.keyboard.press("Enter");
  await tab.waitForFunction((p) => p.textContent && p.textContent !== "Working…", await line.elementHandle(), T);
  return line.textContent();
}

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
  const tab = await watchedTab(context, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  await tab.keyboard.press("Control+6");
  await tab.locator("button", { hasText: "Add my corrections to the training examples" }).waitFor(T);
  seen.profile = await tab.locator("#settings-general .profile-text").textContent();
  seen.profileMarkup = await tab.locator("#settings-general .profile-text img").count();
  seen.welcome = await press(tab, "Show the welcome steps again");
  seen.firstRunAfter = await tab.evaluate(() => quillet.invoke("get_first_run_complete"));
  seen.readingNow = await tab.locator(".reading-now-line").textContent();
  seen.usedMost = await tab.locator("#settings-privacy .setting-info", { hasText: "in the last two weeks" }).locator("p, li").allTextContents();
  seen.readingButtons = await tab.locator(".setting-reading-now button:not([hidden])").count();
  seen.previewSaid = await press(tab, "Show what the weekly count sends");
  seen.preview = await tab.locator(".usage-preview li").allTextContents();
  seen.dashboard = await tab.locator(".setting-info", { hasText: "Working with Nimbo" }).locator("p, li").allTextContents();
  seen.scan = await press(tab, "Look for loops now");
  const trainingCount = () => tab.locator("#settings-review .training-count").textContent();
  seen.trainingBefore = await trainingCount();
  seen.backfill = [await press(tab, "Add my corrections to the training examples")];
  seen.trainingAfter = await trainingCount();
  seen.backfill.push(await press(tab, "Add my corrections to the training examples"));
  if (screens) {
    await tab.setViewportSize({ width: 1000, height: 9000 });
    for (const id of ["general", "privacy", "usage", "jobs", "review"])
      await tab.locator("#settings-" + id).screenshot({ path: path.join(screens, "settings-" + id + ".png") });
    await tab.setViewportSize({ width: 1000, height: 900 });
  }
  await tab.keyboard.press("Control+2");
  await tab.locator("#checkins .checkin-question").nth(3).waitFor({ timeout: 20000 }).catch(() => {});
  seen.lateCheckins = await tab.locator("#checkins .checkin-question").allTextContents();
  await tab.keyboard.press("Control+1");
  await tab.locator("#with-screen").focus();
  await tab.keyboard.press("Space");
  seen.screenPressed = await tab.locator("#with-screen").getAttribute("aria-pressed");
  await tab.waitForFunction(() => document.getElementById("screen-line").textContent !== "", null, T);
  seen.screenLine = await tab.locator("#screen-line").textContent();
  await tab.locator("#question").focus();
  await tab.keyboard.type("What is on my screen?");
  await tab.keyboard.press("Enter");
  await tab.locator(".turn-nimbo .answer, .turn-nimbo .error").first().waitFor(T);
  await tab.waitForFunction(() => !document.querySelector(".turn-nimbo[aria-busy='true']"), null, T);
  seen.answer = await tab.locator(".turn-nimbo").last().textContent();
  if (screens) await tab.screenshot({ path: path.join(screens, "chat-screen-option.png") });
  await context.close();
});
