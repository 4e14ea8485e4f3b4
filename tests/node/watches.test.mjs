// The watches page against scripted replies that keep a small list, by
// keyboard alone, in light and in dark: a check added through the form shows
// on the card, a refused address keeps its sentence in the form, a
// suggestion is taken up and another declined, a check is switched off, a
// page that wants a sign-in asks for one, and a label holding markup shows
// as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, servedPage, calls, tabTo } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const MARKUP = "<img src=x onerror=alert(1)>";

// A stand-in for the watch commands that keeps its list in the page, so
// each reply is what the real commands would answer after the change.
function shell() {
  const watch = (id, label, extra) => ({
    id, label, source: "site", url: "https://" + id + ".example/d", read: "", why: "Because you open it daily.",
    enabled: true, created_at: 1, picked_at: 1, routine_id: null, no_routine: null, last: null, trouble: null,
    suggested: false, yours: false, ...extra,
  });
  const list = [
    watch("reels", "Your reels: views", { routine_id: "r1", last: { at: Date.now() - 60000, numbers: [["views", "12.4k"], ["saves", "210"]], text: "Up." } }),
    watch("shop", "Shop orders", { routine_id: "r2", trouble: "The page wants you to sign in first." }),
    watch("pick", "Sign-ups on the admin", { enabled: false, suggested: true }),
    watch("other", "Newsletter opens", { enabled: false, suggested: true }),
  ];
  const card = ["reels", "shop", "pick", "other"];
  const entry = (w) => {
    if (w.suggested) return { watch: w, reading: null, when: null, trouble: null, signin: false, next: null };
    const n = w.last ? w.last.numbers.slice(0, 2).map(([k, v]) => k + " " + v).join(" · ") : null;
    return {
      watch: w, reading: n, when: n ? "Read today at 7:32 am on this computer" : null,
      trouble: n ? null : w.trouble, signin: !n && /wants you to sign in/.test(w.trouble || ""),
      next: n || w.trouble ? null : w.routine_id ? "First check tomorrow at 7:30" : "First check when your computer is next awake before your brief.",
    };
  };
  window.__replies.list_watches = () => list;
  window.__replies.watch_card = () => list.filter((w) => card.includes(w.id) && (w.enabled || w.suggested)).map(entry);
  window.__replies.add_watch = ({ url, read }) => {
    if (!/\./.test(url) || /^[a-z]+:\/\//i.test(url) && !/^https?:\/\//i.test(url)) return Promise.reject(new Error("That is not a page address."));
    const w = watch("you_1", read.trim()[0].toUpperCase() + read.trim().slice(1), { url: "https://" + url, read, yours: true });
    list.push(w);
    card.push(w.id);
    return list;
  };
  window.__replies.set_watch_enabled = ({ id, on }) => {
    const w = list.find((x) => x.id === id);
    if (w) Object.assign(w, on ? { enabled: true, suggested: false } : { enabled: false, routine_id: null });
    return list;
  };
  window.__replies.decline_watch = ({ id }) => {
    list.splice(list.findIndex((x) => x.id === id), 1);
    return list;
  };
  window.__replies.watch_signin = () => null;
}

// The first reads wait until the stand-in is in place, then get its list.
async function open(colorScheme) {
  const replies = { watch_card: "hold", list_watches: "hold" };
  const served = await servedPage(browser, "watches.html", { colorScheme, replies, viewport: { width: 700, height: 900 } });
  await served.tab.waitForFunction(() => window.__held.watch_card && window.__held.list_watches);
  await served.tab.evaluate(shell);
  await served.tab.evaluate(() => {
    window.__held.watch_card.resolve(window.__replies.watch_card());
    window.__held.list_watches.resolve(window.__replies.list_watches());
  });
  await served.tab.locator('#card li[data-id="reels"]').waitFor();
  return served;
}
const backgrounds = {};
const cardText = (tab, id) => tab.locator(`#card li[data-id="${id}"]`).textContent();

for (const colorScheme of ["light", "dark"]) {
  test(`a check is added, taken up, declined, switched and signed in by keyboard (${colorScheme})`, async () => {
    const { tab, problems, context } = await open(colorScheme);
    assert.match(await cardText(tab, "reels"), /views 12\.4k · saves 210/);
    assert.match(await cardText(tab, "shop"), /The page wants you to sign in first\./);

    // A refused address keeps its sentence in the form; a good one lands on the card.
    await tabTo(tab, "#add-url");
    await tab.keyboard.type("ftp://files.example/x");
    await tab.keyboard.press("Tab");
    await tab.keyboard.type("size");
    await tab.keyboard.press("Enter");
    await tab.locator("#add-notice", { hasText: "That is not a page address." }).waitFor();
    await tabTo(tab, "#add-url", true);
    await tab.keyboard.press("Control+A");
    await tab.keyboard.type("stats.example/today");
    await tabTo(tab, "#add-read");
    await tab.keyboard.press("Control+A");
    await tab.keyboard.type(MARKUP);
    await tabTo(tab, "#add");
    await tab.keyboard.press("Enter");
    await tab.locator('#card li[data-id="you_1"]').waitFor();
    assert.equal(await tab.locator("#add-notice").isHidden(), true);
    assert.equal(await tab.locator('#card li[data-id="you_1"] .watch-label').textContent(), MARKUP);
    assert.match(await cardText(tab, "you_1"), /First check when your computer is next awake/);
    assert.equal(await tab.locator("#card img, #all img").count(), 0);

    // Take up one suggestion, decline the other.
    await tabTo(tab, '#card li[data-id="pick"] button.take');
    await tab.keyboard.press("Enter");
    await tab.locator('#card li[data-id="pick"] .watch-next').waitFor();
    await tabTo(tab, '#card li[data-id="other"] button.decline');
    await tab.keyboard.press("Enter");
    await tab.locator('#all li[data-id="other"]').waitFor({ state: "detached" });

    // Switch a check off with Space; the page that wants a sign-in asks for one.
    await tabTo(tab, '#all li[data-id="reels"] input.watch-on');
    await tab.keyboard.press("Space");
    await tab.locator('#card li[data-id="reels"]').waitFor({ state: "detached" });
    await tabTo(tab, '#card li[data-id="shop"] button.signin');
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.getElementById("status").textContent.startsWith("Asked"));

    const sent = (await calls(tab)).filter((c) => c.cmd !== "watch_card" && c.cmd !== "list_watches");
    assert.deepEqual(sent, [
      { cmd: "add_watch", args: { url: "ftp://files.example/x", read: "size" } },
      { cmd: "add_watch", args: { url: "stats.example/today", read: MARKUP } },
      { cmd: "set_watch_enabled", args: { id: "pick", on: true } },
      { cmd: "decline_watch", args: { id: "other" } },
      { cmd: "set_watch_enabled", args: { id: "reels", on: false } },
      { cmd: "watch_signin", args: { id: "shop" } },
    ]);
    backgrounds[colorScheme] = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    if (colorScheme === "dark") assert.notEqual(backgrounds.dark, backgrounds.light, "the page follows the colour scheme");
    assert.equal(await tab.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth), false);
    if (process.env.WATCHES_SHOT) await tab.screenshot({ path: process.env.WATCHES_SHOT + "-" + colorScheme + ".png", fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
}
