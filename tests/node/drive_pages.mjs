// Drives the real program's first run, Settings and Meetings by keyboard
// the way a user would, over its headless transport, and prints what it
// saw as one JSON object; the calling test judges it.
//   node drive_pages.mjs http://127.0.0.1:PORT TOKEN onboarding|settings|meetings
import { launch, watchedTab, tabTo, report } from "./harness.mjs";

const [base, token, scenario] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

async function open(context) {
  const tab = await watchedTab(context, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  return tab;
}

async function onboarding(tab) {
  seen.steps = [];
  await tab.locator("#onboarding form").waitFor({ timeout: 30000 });
  for (let i = 0; i < 20 && !(await tab.locator("#onboarding").isHidden()); i++) {
    const step = await tab.locator("#onboarding form").getAttribute("data-step");
    seen.steps.push(step);
    // The permission step, only shown: what Accessibility changes is said,
    // and nothing is asked for (the calling test reads the program's log).
    if (step === "permissions") {
      const row = tab.locator(".onb-permission", { hasText: "Accessibility" });
      seen.accessibilityButton = await row.locator("button").textContent();
      seen.accessibilityWhat = await row.locator(".onb-what li").count();
      if (process.env.SHOTS_DIR) await tab.screenshot({ path: process.env.SHOTS_DIR + "/first-run-permissions.png" });
    }
    await tabTo(tab, "#onboarding button.primary");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction((s) => {
      const f = document.querySelector("#onboarding form");
      return document.getElementById("onboarding").hidden || (f && f.dataset.step !== s);
    }, step, { timeout: 30000 });
  }
  seen.hidden = await tab.locator("#onboarding").isHidden();
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "question", null, { timeout: 10000 });
  // A reload after the end shows the window, not the steps.
  await tab.reload();
  await tab.evaluate(() => quillet.ready);
  await tab.locator(".chat-list, #question").first().waitFor();
  seen.afterReload = await tab.locator("#onboarding").isHidden();
}

async function settings(tab) {
  await tab.keyboard.press("Control+6");
  await tab.locator("#settings-reminders").waitFor({ timeout: 30000 });
  seen.sections = await tab.$$eval("#settings-sections > section", (s) => s.map((x) => x.id.replace("settings-", "")));
  await tabTo(tab, '[data-setting="get_retention_days"]');
  await tab.keyboard.press("Control+A");
  await tab.keyboard.type("0");
  await tab.keyboard.press("Enter");
  await tab.locator("#settings-reminders .setting-status", { hasText: /^Saved/ }).first().waitFor({ timeout: 30000 });
  seen.retentionShown = await tab.inputValue('[data-setting="get_retention_days"]');
  // It stands above the retention field: back up to it.
  await tabTo(tab, '[data-setting="get_record_leisure"]', true);
  await tab.keyboard.press("Space");
  await tab.waitForFunction(() => !document.querySelector('[data-setting="get_record_leisure"]').checked);
  // The write has landed once the core reads it back.
  for (let i = 0; i < 100 && (await tab.evaluate(() => quillet.invoke("get_record_leisure"))) !== false; i++) await tab.waitForTimeout(50);
  await tab.reload();
  await tab.evaluate(() => quillet.ready);
  await tab.keyboard.press("Control+6");
  await tab.locator("#settings-reminders").waitFor({ timeout: 30000 });
  seen.retentionAfterReload = await tab.inputValue('[data-setting="get_retention_days"]');
  seen.leisureAfterReload = await tab.isChecked('[data-setting="get_record_leisure"]');
  seen.notFound = await tab.locator("#view-settings", { hasText: "not found" }).count();
}

async function meetings(tab) {
  await tab.keyboard.press("Control+4");
  await tab.locator("#meeting-notes li.row").first().waitFor({ timeout: 30000 });
  // The note with a summary: its blocks, markup as text.
  await tab.locator("#meeting-notes .note-open", { hasText: "Launch" }).click();
  await tab.locator("#meeting-note .summary").waitFor({ timeout: 10000 });
  seen.headings = await tab.locator("#meeting-note .summary h4").allTextContents();
  seen.strong = await tab.locator("#meeting-note .summary strong").allTextContents();
  seen.summaryText = await tab.locator("#meeting-note .summary").textContent();
  seen.images = await tab.locator("#meeting-note img").count();
  await tab.locator("#meeting-note .transcript-box summary").click();
  seen.transcript = await tab.locator("#meeting-note .transcript li").allTextContents();
  // Export shows where the file went (when this build has it).
  seen.canExport = (await tab.getByRole("button", { name: "Export", exact: true }).count()) > 0;
  if (seen.canExport) {
    await tab.getByRole("button", { name: "Export", exact: true }).click();
    // "Exporting…" comes first: wait for where the file went, or the error.
    await tab.waitForFunction(() => {
      const status = document.querySelector("#meeting-note .note-status");
      const error = document.querySelector("#meeting-note .error");
      return status?.textContent.startsWith("Saved to ") || (error && !error.hidden && error.textContent !== "");
    }, null, { timeout: 60000 });
    seen.exported = await tab.locator("#meeting-note .note-status").textContent();
    seen.exportError = await tab.locator("#meeting-note .error").textContent();
  }
  // The note without a summary, summarised now with the model.
  await tab.locator("#meeting-notes .note-open", { hasText: "Standup" }).click();
  await tab.locator("#meeting-note h3", { hasText: "Standup" }).waitFor();
  seen.canSummarise = (await tab.getByRole("button", { name: "Summarise now" }).count()) > 0;
  if (seen.canSummarise) {
    await tab.getByRole("button", { name: "Summarise now" }).click();
    await tab.locator("#meeting-note .summary, #meeting-note .error:not([hidden])").first().waitFor({ timeout: 60000 });
    seen.summarisedHeadings = await tab.locator("#meeting-note .summary h4").allTextContents();
    seen.summariseError = await tab.locator("#meeting-note .error").textContent();
  }
  seen.pwned = await tab.evaluate(() => window.__pwned === 1);
}

await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await open(context);
  if (scenario === "onboarding") await onboarding(tab);
  else if (scenario === "settings") await settings(tab);
  else if (scenario === "meetings") await meetings(tab);
  else throw new Error("no scenario " + scenario);
  await context.close();
});
