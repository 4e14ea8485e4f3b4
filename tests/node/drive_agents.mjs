// Drives the real program's agents page by keyboard alone: reaches it from
// the main window's rail, makes an agent from the form, sends it a message
// and reads the turns back, then the page's colours in light and dark; on
// the agent's Code tab pushes one job and discards another, and signs the
// agent out of the site it kept a login for.
// Prints what it saw as one JSON object.
//   node drive_agents.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, openFromRail, signedInTab, tabTo, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

// The calls of `context`'s pages that the program refused, as "command
// status"; `settled()` waits until no call is under way.
function refusals(context) {
  const list = [];
  let pending = 0;
  const isCall = (r) => r.url().includes("/invoke/");
  context.on("request", (r) => isCall(r) && pending++);
  const ended = (r) => isCall(r) && pending--;
  context.on("requestfinished", ended);
  context.on("requestfailed", ended);
  context.on("response", (r) => {
    const at = r.url().indexOf("/invoke/");
    if (at >= 0 && r.status() >= 400) list.push(r.url().slice(at + 8) + " " + r.status());
  });
  const settled = async (tab) => {
    while (pending > 0) await tab.waitForTimeout(50);
    return list.slice();
  };
  return { settled };
}

await report(browser, seen, async () => {
  {
    const context = await browser.newContext({ colorScheme: "light" });
    const refused = refusals(context);
    const tab = await openFromRail(context, seen.problems, base, token, "agents.html");
    await tab.locator("#no-agents:not([hidden])").waitFor({ timeout: 30000 });
    await tab.locator("#google-accounts, #no-google:not([hidden])").first().waitFor({ timeout: 30000 });
    seen.refusedOnLoad = await refused.settled(tab);
    await tabTo(tab, "#make-name");
    await tab.keyboard.type(" Scout  ");
    await tabTo(tab, "#make-brief");
    await tab.keyboard.type("  watch flight prices ");
    await tabTo(tab, "#make-google");
    await tab.keyboard.press("Space");
    await tabTo(tab, "#make-save");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "agent-name", null, { timeout: 30000 });
    seen.made = await tab.locator("#agent-name").textContent();
    await tab.waitForFunction(() => document.getElementById("set-brief").value !== "", null, { timeout: 30000 });
    seen.brief = await tab.inputValue("#set-brief");

    await tabTo(tab, "#send-text");
    await tab.keyboard.type("find a flight");
    await tab.keyboard.press("Enter");
    await tab.locator("#turns li").nth(1).waitFor({ timeout: 60000 });
    seen.turns = await tab.locator("#turns .turn-text").allTextContents();
    seen.images = await tab.locator("#turns img, #agents img").count();
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "agents-program-light.png"), fullPage: true });
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "dark" });
    const refused = refusals(context);
    const tab = await signedInTab(context, seen.problems, base, token, "agents.html?agent=ag-1");
    await tab.locator("#turns li").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.locator("#code-jobs li.row").nth(1).waitFor({ timeout: 30000 });
    seen.refusedOnOpen = await refused.settled(tab);
    seen.code = await tab.locator("#code-jobs .agent-row-name").allTextContents();
    await tabTo(tab, 'button[aria-label="Push: Fix the login page"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#code-status", { hasText: "Asked to push" }).waitFor({ timeout: 30000 });
    seen.pushed = await tab.locator("#code-status").textContent();
    await tabTo(tab, 'button[aria-label="Discard: Tidy the styles"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#code-notice:not([hidden])").waitFor({ timeout: 30000 });
    seen.refused = await tab.locator("#code-notice").textContent();
    await tabTo(tab, 'button[aria-label="Sign out of linkedin"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#no-logins:not([hidden])").waitFor({ timeout: 30000 });
    seen.loginsLeft = await tab.locator("#logins li").count();
    await tab.screenshot({ path: path.join(screens, "agents-program-dark.png"), fullPage: true });
    await context.close();
  }
});
