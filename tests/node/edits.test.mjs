// The video editor page against scripted replies, by keyboard, in light
// and dark: a short token's sentence stays in the form, a good one
// connects; the editor's screen holding markup shows as text; clips are
// chosen and brought in; a drop's file addresses become paths; disconnect
// and the auto-open switch.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, servedPage, calls, emit, tabTo } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const MARKUP = '<img src=x onerror="window.__pwned=1">';
const SHORT = "That doesn't look like Edits' access token. Copy it from Edits > Settings > Automation.";
const status = (extra = {}) => ({
  connected: false, running: true, server: false, auto_open: true,
  clips_dir: "/home/u/Videos/Quillet/Clips", exports_dir: "/home/u/Videos/Quillet/Exports",
  screen: null, tools: null, trouble: null, ...extra,
});

async function connectFlow(colorScheme) {
  const { tab, problems, context } = await servedPage(browser, "edits.html", { colorScheme, replies: { edits_status: status(), set_edits_auto_open: null, disconnect_edits: null } });
  await tab.locator("#state dd").first().waitFor();
  await tab.evaluate(([short, markup]) => {
    let connected = false;
    window.__replies.connect_edits = (a) => {
      if (a.token.trim().length < 16) return Promise.reject(new Error(short));
      connected = true;
      return { screen: markup };
    };
    window.__replies.edits_status = () => ({
      connected, running: true, server: connected, auto_open: true, clips_dir: "/c", exports_dir: "/e",
      screen: connected ? markup : null, tools: connected ? 12 : null, trouble: null,
    });
  }, [SHORT, MARKUP]);
  await tabTo(tab, "#token");
  await tab.keyboard.type("0123456789abcde");
  await tab.keyboard.press("Enter");
  await tab.locator("#connect-notice", { hasText: SHORT }).waitFor();
  assert.equal(await tab.evaluate(() => document.activeElement.id), "token");
  await tab.keyboard.press("Control+A");
  await tab.keyboard.type("0123456789abcdef");
  await tab.keyboard.press("Enter");
  await tab.locator("#disconnect:not([hidden])").waitFor();
  assert.equal(await tab.locator("#connect-notice").isHidden(), true);
  assert.equal(await tab.locator("#status").textContent(), "Connected. Edits shows: " + MARKUP);
  const terms = await tab.locator("#state dt").allTextContents();
  const values = await tab.locator("#state dd").allTextContents();
  assert.equal(values[terms.indexOf("Screen")], MARKUP);
  assert.equal(values[terms.indexOf("Tools on this screen")], "12");
  assert.equal(await tab.locator("#state img, #status img").count(), 0);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  const connects = (await calls(tab)).filter((c) => c.cmd === "connect_edits").map((c) => c.args);
  assert.deepEqual(connects, [{ token: "0123456789abcde" }, { token: "0123456789abcdef" }]);
  assert.equal(await tab.locator("#token").inputValue(), "", "the token does not stay in the field");

  await tabTo(tab, "#auto-open");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_edits_auto_open"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "set_edits_auto_open").args, { on: false });
  await tab.screenshot({ path: path.join(screens, `edits-${colorScheme}.png`), fullPage: true });
  const background = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);

  await tabTo(tab, "#disconnect", true);
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "disconnect_edits"));
  assert.deepEqual(problems, []);
  await context.close();
  return background;
}

test("connecting by keyboard in light and dark", async () => {
  const light = await connectFlow("light");
  const dark = await connectFlow("dark");
  assert.notEqual(light, dark);
});

test("chosen and dropped clips are brought in", async () => {
  const brought = { folder: "Trip", clips: 3, about: "2 min", recorded: "3 Mar to 5 Mar" };
  const { tab, problems, context } = await servedPage(browser, "edits.html", {
    replies: { edits_status: status(), edits_choose_clips: ["/home/u/Trip"], edits_bring_in: brought },
  });
  await tab.locator("#state dd").first().waitFor();
  await tabTo(tab, "#choose");
  await tab.keyboard.press("Enter");
  await tab.locator("#brought:not([hidden])").waitFor();
  assert.equal(await tab.locator("#brought").textContent(), "3 clips in the folder “Trip”, about 2 min, recorded 3 Mar to 5 Mar.");
  await emit(tab, "edits-bringing-in", 3);
  assert.equal(await tab.locator("#status").textContent(), "Copying 3 videos…");

  const drop = (list) =>
    tab.evaluate((uris) => {
      const data = new DataTransfer();
      data.setData("text/uri-list", uris);
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, list);
  await drop("# from the file manager\r\nfile:///home/u/My%20Clips\r\nhttps://example.invalid/a.mov\r\nfile://localhost/home/u/b%C3%A9.mov\r\nfile://elsewhere/x.mov\r\n");
  await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "edits_bring_in").length === 2);
  const bringIns = (await calls(tab)).filter((c) => c.cmd === "edits_bring_in").map((c) => c.args);
  assert.deepEqual(bringIns, [{ paths: ["/home/u/Trip"] }, { paths: ["/home/u/My Clips", "/home/u/bé.mov"] }]);

  await drop("https://example.invalid/a.mov\r\n");
  await tab.locator("#notice", { hasText: "Only files and folders on this computer can be dropped here." }).waitFor();
  assert.equal((await calls(tab)).filter((c) => c.cmd === "edits_bring_in").length, 2);

  await tab.evaluate(() => {
    window.__replies.edits_choose_clips = [];
  });
  await tabTo(tab, "#choose", true);
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "edits_choose_clips").length === 2);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "edits_bring_in").length, 2, "a cancelled choice brings nothing in");
  assert.deepEqual(problems, []);
  await context.close();
});
