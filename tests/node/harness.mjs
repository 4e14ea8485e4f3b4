// Opens the program's pages in headless Chromium. `served` pages come from
// the web folder through a stand-in for the window shell's message handler,
// so a test scripts every reply and event itself; `program` pages come from
// the real program's headless transport.
import { chromium } from "playwright-core";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, "../../web");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
// The transport's own policy, so the pages are tested under it.
const CSP = "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
// The look page's scene frame runs model-written code: no network at all.
const SCENE_CSP = "default-src 'none'; script-src 'self' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; connect-src blob: data:";

// Keeps what goes wrong in the page in `problems`: uncaught errors, and
// dialogs (dismissed; a page never needs one).
export function watchProblems(tab, problems) {
  tab.on("pageerror", (e) => problems.push(String(e)));
  tab.on("dialog", (d) => {
    problems.push("dialog: " + d.message());
    d.dismiss();
  });
}

// Runs a page driver's steps: the first failure is kept in `seen.error`,
// the browser is closed, and what was seen is printed as one JSON line for
// the calling test to judge.
export async function report(browser, seen, steps) {
  try {
    await steps();
  } catch (e) {
    seen.error = String(e && e.message ? e.message : e);
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(seen));
}

// `extra` adds browser switches (software WebGL for the look page).
export async function launch(extra = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", ...extra],
  });
}

// The stand-in shell: replies come from window.__replies[cmd] (a value, or
// a function of the arguments); calls are kept in window.__calls; a test
// sends an event with window.__quilletEvent(name, payload) once bridge.js
// has set it.
function fakeShell() {
  window.__calls = [];
  window.__replies = {};
  window.__held = {};
  window.webkit = {
    messageHandlers: {
      quillet: {
        postMessage(msg) {
          const args = msg.args ? JSON.parse(msg.args) : {};
          window.__calls.push({ cmd: msg.cmd, args });
          const r = window.__replies[msg.cmd];
          if (r === "hold") return new Promise((resolve, reject) => (window.__held[msg.cmd] = { resolve, reject }));
          if (r === undefined) return Promise.reject(new Error("unknown command " + msg.cmd));
          return Promise.resolve(typeof r === "function" ? r(args) : r);
        },
      },
    },
  };
}

// `secure` serves the page from an https address, where the page is a
// secure context (the clipboard API needs one) and `permissions` apply.
export async function servedPage(browser, page, { colorScheme = "light", replies = {}, viewport = { width: 900, height: 640 },
                                                  secure = false, permissions = [] } = {}) {
  const origin = (secure ? "https" : "http") + "://pages.test";
  const context = await browser.newContext({ colorScheme, viewport });
  if (permissions.length) await context.grantPermissions(permissions, { origin });
  const tab = await context.newPage();
  const problems = [];
  tab.on("pageerror", (e) => problems.push(String(e)));
  tab.on("dialog", (d) => {
    problems.push("dialog: " + d.message());
    d.dismiss();
  });
  await context.route(origin + "/**", async (route) => {
    const name = new URL(route.request().url()).pathname.slice(1) || "index.html";
    try {
      const body = await readFile(path.join(webDir, path.normalize(name)));
      await route.fulfill({
        status: 200,
        body,
        headers: { "Content-Type": TYPES[path.extname(name)] || "application/octet-stream", "Content-Security-Policy": name === "look-scene.html" ? SCENE_CSP : CSP },
      });
    } catch (_) {
      await route.fulfill({ status: 404, body: "not found" });
    }
  });
  await tab.addInitScript(fakeShell);
  await tab.addInitScript((r) => {
    for (const [k, v] of Object.entries(r)) window.__replies[k] = v;
  }, replies);
  await tab.goto(origin + "/" + page);
  return { tab, context, problems };
}

export const emit = (tab, name, payload) => tab.evaluate(([n, p]) => window.__quilletEvent(n, p), [name, payload]);
export const calls = (tab) => tab.evaluate(() => window.__calls);
export const release = (tab, cmd, value) => tab.evaluate(([c, v]) => window.__held[c].resolve(v), [cmd, value]);
export const refuse = (tab, cmd, message) =>
  tab.evaluate(([c, m]) => window.__held[c].reject(new Error(m)), [cmd, message]);

// A new tab of `context` whose script errors and dialogs go to `problems`.
export async function watchedTab(context, problems) {
  const tab = await context.newPage();
  watchProblems(tab, problems);
  return tab;
}

// A new watched tab on the main window that reaches the rail link to `page`
// by keyboard and follows it.
export async function openFromRail(context, problems, base, token, page) {
  const tab = await watchedTab(context, problems);
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  await tabTo(tab, `.rail a[href="${page}"]`);
  await tab.keyboard.press("Enter");
  await tab.waitForURL((url) => url.pathname.endsWith("/" + page));
  return tab;
}

// Presses Tab (Shift+Tab with `back`) until the focused element matches
// `selector`; throws when it never does.
export async function tabTo(tab, selector, back = false) {
  for (let i = 0; i < 200; i++) {
    if (await tab.evaluate((s) => document.activeElement && document.activeElement.matches(s), selector)) return;
    await tab.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error("the keyboard never reached " + selector);
}

// A new watched tab signed in on the main window, then on `page` when one
// is named.
export async function signedInTab(context, problems, base, token, page) {
  const tab = await watchedTab(context, problems);
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  if (page) await tab.goto(base + "/" + page);
  return tab;
}

// Draws a loop with the mouse: `turns` times round (cx, cy) at radius r,
// starting and ending to its right, 36 moves a turn.
export async function drawLoop(tab, cx, cy, r, turns) {
  await tab.mouse.move(cx + r, cy);
  await tab.mouse.down();
  for (let i = 1; i <= 36 * turns; i++) await tab.mouse.move(cx + r * Math.cos((i * Math.PI) / 18), cy + r * Math.sin((i * Math.PI) / 18));
  await tab.mouse.up();
}

// With SHOTS_DIR set, pictures of the page as it is now, in light and dark
// ({name}-light.png and {name}-dark.png); the page is left light.
export async function lightAndDark(tab, name) {
  const dir = process.env.SHOTS_DIR;
  if (!dir) return;
  for (const scheme of ["light", "dark"]) {
    await tab.emulateMedia({ colorScheme: scheme });
    await tab.screenshot({ path: path.join(dir, `${name}-${scheme}.png`) });
  }
  await tab.emulateMedia({ colorScheme: "light" });
}
