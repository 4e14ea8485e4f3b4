// Drives the main window of the real program over its headless transport
// while a newer signed release is on offer, and prints what it saw as one
// JSON object; the calling test judges it.
//   node drive_updates.mjs http://127.0.0.1:PORT TOKEN
// Settings' "Check now" starts a check; the banner that the verified
// archive brings to Today is pressed.
import { launch, watchedTab, report } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await watchedTab(context, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.goto(base + "/index.html");
  await tab.evaluate(() => quillet.ready);
  await tab.keyboard.press("Control+6");
  const check = tab.locator("#settings-updates").getByRole("button", { name: "Check now" });
  await check.waitFor({ timeout: 30000 });
  await check.click();
  const banner = tab.locator("#settings-update");
  await banner.getByRole("button", { name: "Show the update" }).waitFor({ timeout: 60000 });
  seen.settings_banner = (await banner.locator(".update-banner-text").textContent()).trim();
  seen.phase = (await tab.locator("#settings-updates .update-phase").textContent()).trim();
  await tab.keyboard.press("Control+1");
  const today = tab.locator("#today-update");
  await today.getByRole("button", { name: "Show the update" }).click();
  await today.locator("text=build it as the README says").waitFor({ timeout: 30000 });
  seen.today_banner = (await today.locator(".update-banner-text").textContent()).trim();
  await context.close();
});
