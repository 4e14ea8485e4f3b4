// The account and update parts of Settings, and the banner that a verified
// release brings to Today and Settings, against scripted replies. Pictures
// go to QUILLET_SCREENS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, servedPage, emit, calls } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const screens = process.env.QUILLET_SCREENS || path.join(os.tmpdir(), "quillet-screens");
mkdirSync(screens, { recursive: true });

const status = (over = {}) => ({ ready: null, notes: null, current: "0.2.14", phase: "current", downloading: null, checked_at: 1, ...over });

async function mainPage(replies, colorScheme = "light") {
  const opened = await servedPage(browser, "index.html", {
    colorScheme,
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true, ...replies },
  });
  await opened.tab.evaluate(() => quillet.ready);
  return opened;
}

test("Settings shows who is signed in, signs out, and signs in through the browser", async () => {
  const { tab, context, problems } = await mainPage({ signed_in_as: "ann@example.com", sign_out: null, update_status: status() });
  await emit(tab, "navigate", "settings:account");
  const part = tab.locator("#settings-account");
  await part.locator("text=Signed in as ann@example.com").waitFor();
  await tab.screenshot({ path: path.join(screens, "settings-account.png"), fullPage: true });
  await part.getByRole("button", { name: "Sign out" }).click();
  await part.getByRole("button", { name: "Sign in with your browser" }).waitFor();
  await tab.evaluate(() => (window.__replies.sign_in_with_google = "hold"));
  await part.getByRole("button", { name: "Sign in with your browser" }).click();
  await part.locator("text=Finish signing in in your browser").waitFor();
  await tab.evaluate(() => window.__held.sign_in_with_google.resolve({ email: "bob@example.com", name: "Bob" }));
  await part.locator("text=Signed in as bob@example.com").waitFor();
  // The updates part: the version and what the last check found.
  const upd = tab.locator("#settings-updates");
  await upd.locator("text=This is Quillet 0.2.14.").waitFor();
  await upd.locator("text=Quillet is up to date.").waitFor();
  await emit(tab, "update-status", status({ phase: "checking" }));
  await upd.locator("text=Checking…").waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("a refused sign-in says why and can be tried again", async () => {
  const { tab, context, problems } = await mainPage({ signed_in_as: null, update_status: status() });
  await emit(tab, "navigate", "settings:account");
  await tab.evaluate(() => (window.__replies.sign_in_with_google = "hold"));
  const go = tab.locator("#settings-account").getByRole("button", { name: "Sign in with your browser" });
  await go.click();
  await tab.evaluate(() => window.__held.sign_in_with_google.reject(new Error("the sign-in took too long -- try again")));
  await tab.locator("#settings-account", { hasText: "the sign-in took too long -- try again" }).waitFor();
  assert.equal(await go.isDisabled(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a verified release shows a banner in Today and Settings whose button shows it", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { tab, context, problems } = await mainPage({ signed_in_as: null, update_status: status(), restart_to_update: null }, colorScheme);
    assert.equal(await tab.locator("#today-update").isHidden(), true);
    await tab.evaluate(() => (window.__replies.check_for_updates = { ready: null, notes: null, current: "0.2.14", phase: "checking", downloading: null, checked_at: null }));
    await emit(tab, "update-ready", status({ ready: "0.3.0", notes: "Faster answers", phase: "ready" }));
    const today = tab.locator("#today-update");
    await today.locator("text=Quillet 0.3.0 is downloaded and its signature checked.").waitFor();
    await tab.screenshot({ path: path.join(screens, `today-update-${colorScheme}.png`) });
    await today.getByRole("button", { name: "Show the update" }).click();
    await today.locator("text=build it as the README says").waitFor();
    await emit(tab, "navigate", "settings");
    await tab.locator("#settings-update").getByRole("button", { name: "Show the update" }).waitFor();
    assert.equal((await calls(tab)).filter((c) => c.cmd === "restart_to_update").length, 1);
    // Check now asks for a check whatever the last one found.
    await tab.locator("#settings-updates").getByRole("button", { name: "Check now" }).click();
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "check_for_updates"));
    const asked = (await calls(tab)).find((c) => c.cmd === "check_for_updates");
    assert.deepEqual(asked.args, {});
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("a release already waiting at start shows without an event", async () => {
  const { tab, context, problems } = await mainPage({ signed_in_as: null, update_status: status({ ready: "0.3.0", phase: "ready" }) });
  await tab.locator("#today-update", { hasText: "Quillet 0.3.0" }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
