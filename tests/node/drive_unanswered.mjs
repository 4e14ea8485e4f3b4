// Drives the real program's main window over its headless transport when
// Nimbo cannot think (no sign-in and no key, or a model that fails): a
// first question, the brief on Today and the profile written again, each
// read as the user sees it; and the relay switch under Settings › Keys,
// set in one run and read in the next. Prints what it saw as one JSON
// object; the calling test judges it.
//   node drive_unanswered.mjs http://127.0.0.1:PORT TOKEN ask|everything|relay-on|relay-read
import path from "node:path";
import { launch, signedInTab, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token, scenario] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
const shot = (tab, name) => tab.screenshot({ path: path.join(screens, "unanswered-" + name + ".png"), fullPage: true });

// What the last Nimbo turn shows, and what stands under it.
async function lastTurn(tab) {
  const turn = tab.locator(".turn-nimbo").last();
  return {
    text: (await turn.locator(".answer").textContent()).trim(),
    alert: await turn.locator('.answer [role="alert"]').count(),
    tools: await turn.getByRole("button").allTextContents(),
  };
}

async function ask(tab) {
  const field = tab.getByRole("textbox", { name: "Ask Nimbo" });
  await field.fill("What did Lena say about the launch?");
  await field.press("Enter");
  // The question is done once the turn is no longer busy.
  await tab.locator('.turn-nimbo:not([aria-busy="true"]) .answer :is(p, li)').first().waitFor({ timeout: 60000 });
  seen.asked = await lastTurn(tab);
  await shot(tab, scenario + "-chat");
  // Loaded afresh, the chat is listed and shows the same turn.
  await tab.reload();
  await tab.evaluate(() => quillet.ready);
  await tab.locator(".chat-list button").first().waitFor({ timeout: 30000 });
  seen.chats = await tab.locator(".chat-name").allTextContents();
  seen.noChatsHidden = await tab.locator("#no-chats").isHidden();
  await tab.locator(".chat-list button").first().click();
  await tab.locator(".turn-nimbo").first().waitFor({ timeout: 30000 });
  seen.reloaded = await lastTurn(tab);
  await shot(tab, scenario + "-chat-reloaded");
}

async function brief(tab) {
  await tab.keyboard.press("Control+1");
  const play = tab.getByRole("button", { name: "Hear a brief now" });
  await play.click();
  await tab.waitForFunction(() => {
    const s = document.getElementById("brief-status").textContent;
    return s && !s.endsWith("…");
  }, null, { timeout: 60000 });
  seen.brief = await tab.locator("#brief-status").textContent();
  await tab.locator(".today-brief").screenshot({ path: path.join(screens, "unanswered-brief.png") });
}

async function settings(tab) {
  await tab.keyboard.press("Control+6");
  await tab.locator("#settings-sections").waitFor({ timeout: 30000 });
}

async function profile(tab) {
  await settings(tab);
  const again = tab.getByRole("button", { name: "Write it again now", exact: true });
  await again.click();
  const line = again.locator("xpath=following-sibling::p[contains(@class, 'setting-status')]");
  await tab.waitForFunction((b) => {
    const s = b.nextElementSibling.textContent;
    return s && !s.endsWith("…");
  }, await again.elementHandle(), { timeout: 60000 });
  seen.profile = await line.textContent();
  await again.locator("xpath=..").screenshot({ path: path.join(screens, "unanswered-profile.png") });
}

async function relay(tab, set) {
  await settings(tab);
  const box = tab.locator('[data-setting="prefer_relay"]');
  await box.waitFor({ timeout: 30000 });
  if (set) {
    await box.focus();
    await tab.keyboard.press("Space");
    // The choice has landed once the core reads it back.
    await tab.waitForFunction(async () => (await quillet.invoke("own_keys_status"))?.prefer_relay === true, null, { timeout: 30000, polling: 100 });
  }
  seen.relayOn = await box.isChecked();
  await box.locator("xpath=..").screenshot({ path: path.join(screens, "unanswered-relay-" + (set ? "set" : "after-restart") + ".png") });
}

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const tab = await signedInTab(context, seen.problems, base, token);
  await tab.locator("#question").waitFor({ timeout: 30000 });
  if (scenario === "ask") await ask(tab);
  else if (scenario === "everything") {
    await ask(tab);
    await brief(tab);
    await profile(tab);
  } else if (scenario === "relay-on") await relay(tab, true);
  else if (scenario === "relay-read") await relay(tab, false);
  else throw new Error("no scenario " + scenario);
  await context.close();
});
