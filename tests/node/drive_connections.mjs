// Drives Settings → Connections and Privacy of the real program the way a
// user would, through the page alone: connects Supermemory, adds and signs
// in a connector, sets one of its tools to "never" and every tool that
// changes things to "always allow", connects an AI tool,
// chooses where coding agents work, connects Cursor by its key and picks
// the repository cloud jobs go to, switches git watch on, links the
// phone, and opens a body of the egress log. "read" only reads what the
// page shows (after a restart). Prints what it saw as one JSON object.
// "google" connects Google with the user's own client, is told when Google
// stops letting it read, connects again, and then disconnects and forgets
// its data. "wrong" presses Connect on each browser sign-in while the
// browser comes back with another request's state.
//   node drive_connections.mjs BASE TOKEN do|read|google|wrong CONNECTOR_URL SCREENS
import path from "node:path";
import { launch, watchedTab, report } from "./harness.mjs";

const [base, token, phase, connectorUrl, screens, googleUrl] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
const T = { timeout: 60000 };
const status = (box) => box.locator(".setting-status").last();
await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  const tab = await watchedTab(context, seen.problems);
  await tab.goto(base + "/?token=" + token);
  await tab.evaluate(() => quillet.ready);
  await tab.keyboard.press("Control+6");
  const conn = tab.locator("#settings-connections");
  await conn.locator(".setting-phone").waitFor(T);
  if (phase === "google" || phase === "wrong") {
    await (phase === "google" ? google : wrongReplies)(tab, conn);
    await context.close();
    return;
  }
  if (phase === "do") await act(tab, conn);
  await read(tab, conn);
  if (screens) {
    // Tall enough that each section is drawn whole.
    await tab.setViewportSize({ width: 1000, height: 6000 });
    await conn.screenshot({ path: path.join(screens, "settings-connections-" + phase + ".png") });
    await tab.locator("#settings-sent").screenshot({ path: path.join(screens, "settings-privacy-" + phase + ".png") });
  }
  await context.close();
});

// The connector "Tracker" at the stand-in's address, added by keyboard.
async function addConnector(conn) {
  const cx = conn.locator(".setting-connectors");
  await cx.getByLabel("Name").fill("Tracker");
  await cx.getByLabel("Address (the remote MCP server URL)").fill(connectorUrl);
  await cx.getByLabel("Address (the remote MCP server URL)").press("Enter");
  const item = cx.locator('.connector[data-connector="Tracker"]');
  await item.waitFor(T);
  return item;
}

async function act(tab, conn) {
  // Supermemory: the browser sign-in, its wait worded, then who is connected.
  const sm = conn.locator(".setting-supermemory");
  // The finished sign-in brings the window forward at Settings, which draws
  // every section afresh: what is typed before that drawing lands would be
  // typed into a form about to be replaced.
  await tab.evaluate(() => {
    window.__navigations = 0;
    quillet.listen("navigate", () => window.__navigations++);
    document.getElementById("settings-connections").__before = true;
  });
  await sm.getByRole("button", { name: "Connect Supermemory" }).click();
  await tab.waitForFunction(() => window.__navigations >= 2, null, T);
  await tab.waitForFunction(() => {
    const s = document.getElementById("settings-connections");
    return s && !s.__before && !s.closest("[hidden]");
  }, null, T);
  // Who is connected, as the section shows it once it is drawn again.
  await sm.locator(".connected-as").waitFor(T);
  seen.supermemorySaid = await sm.locator(".connected-as").textContent();

  // A connector: added by keyboard, then signed in in the browser.
  const item = await addConnector(conn);
  seen.connectorAdded = await item.locator(".connector-state").textContent();
  await item.getByRole("button", { name: "Connect Tracker" }).press("Enter");
  await item.locator(".connector-state", { hasText: /^Connected$/ }).waitFor(T);
  const first = item.locator(".connector-tools tr[data-tool] select").first();
  seen.neverTool = await item.locator(".connector-tools tr[data-tool]").first().getAttribute("data-tool");
  await first.focus();
  await first.selectOption("never");
  await item.locator(".setting-status", { hasText: "Saved." }).waitFor(T);
  // Every tool that changes things at once.
  await item.getByLabel("Tools that change things of Tracker").selectOption("allow");
  await item.locator(".setting-status", { hasText: "Saved. Tools that change things: Always allow." }).waitFor(T);

  // An AI tool reading the memory over MCP.
  const mcp = conn.locator(".setting-mcp-clients");
  await mcp.getByRole("button", { name: "Connect Claude", exact: true }).click();
  await mcp.locator('[data-client="claude"] .mcp-state', { hasText: /^added/ }).waitFor(T);

  // Where coding agents work.
  const coding = conn.locator(".setting-coding");
  await coding.getByLabel("Where coding agents work").selectOption("mac");
  await coding.getByLabel("With").selectOption("claude");
  await coding.getByRole("button", { name: "Save" }).press("Enter");
  await coding.locator(".setting-status", { hasText: /^Saved/ }).waitFor(T);
  seen.codingSaved = await coding.locator(".setting-status", { hasText: /^Saved/ }).textContent();
  // No window to choose a folder on here: the refusal is shown as a sentence.
  await coding.getByRole("button", { name: "Add a project folder…" }).click();
  await coding.locator(".setting-status.error").waitFor(T);
  seen.folderRefused = await coding.locator(".setting-status.error").textContent();
  // Cursor by its pasted key, then the cloud with one of its repositories.
  const cursor = coding.locator('[data-service="cursor"]');
  await cursor.getByRole("button", { name: "Connect Cursor" }).click();
  // A 600-byte paste is taken whole, and the core refuses it: nothing is sent.
  await cursor.getByLabel("Key").focus();
  await tab.keyboard.insertText("cur_" + "k".repeat(596));
  seen.longKeyLength = (await cursor.getByLabel("Key").inputValue()).length;
  await cursor.getByRole("button", { name: "Save key" }).press("Enter");
  await cursor.locator(".setting-status.error").waitFor(T);
  seen.longKeyRefused = await cursor.locator(".setting-status.error").textContent();
  if (screens) await cursor.screenshot({ path: path.join(screens, "connections-cursor-long-key.png") });
  await cursor.getByLabel("Key").fill("cur_page_key");
  await cursor.getByRole("button", { name: "Save key" }).press("Enter");
  await cursor.locator(".cloud-name", { hasText: "connected as" }).waitFor(T);
  seen.cursorRow = await cursor.locator(".cloud-name").textContent();
  await cursor.getByRole("button", { name: "Choose repositories for Cursor" }).click();
  const picker = coding.getByRole("group", { name: "Repositories the cloud service may work on" });
  await picker.getByLabel("octo/app").check(T);
  seen.reposOffered = await picker.locator("label").allTextContents();
  await coding.getByRole("button", { name: "Save" }).press("Enter");
  await coding.locator(".setting-status", { hasText: "Saved: coding agents work in the cloud on octo/app." }).waitFor(T);

  // Git watch, by keyboard.
  const git = conn.locator(".setting-git-watch");
  await git.getByLabel("Suggest loops done from my git commits").focus();
  await tab.keyboard.press("Space");
  await git.locator(".git-folders:not([hidden])").waitFor(T);

  // The phone.
  const phone = conn.locator(".setting-phone");
  await phone.getByRole("button", { name: "Link my phone" }).click();
  await phone.locator(".connected-as").waitFor(T);
  // A payment card, by keyboard; it is sealed before it leaves.
  for (const [label, value] of [["Name on the card", "Ann Lee"], ["Card number", "4111 1111 1111 1111"], ["Expiry (MM/YY)", "08/40"],
                                ["CVV", "123"], ["Most it may spend on one purchase (₹)", "1000"], ["Most it may spend in a month (₹)", "1000"]]) {
    await phone.getByLabel(label, { exact: true }).focus();
    await tab.keyboard.type(value);
  }
  await phone.locator(".line-card-form button[type=submit]").focus();
  await tab.keyboard.press("Enter");
  await phone.locator(".setting-status", { hasText: "Card added." }).waitFor(T);
  seen.cardAdded = await phone.locator(".line-cards").textContent();
  seen.noTasks = await phone.locator("p.empty", { hasText: "task" }).textContent();

  // A setting in Voice, by keyboard, and a dictation key the core refuses.
  await tab.locator("#settings-nav [data-section=voice]").click();
  const voice = tab.locator("#settings-voice");
  await voice.getByLabel("The Super+Alt keys").focus();
  await voice.getByLabel("The Super+Alt keys").selectOption("hold");
  await voice.locator(".setting-status", { hasText: "Saved." }).first().waitFor(T);
  const key = voice.getByLabel("Dictation key (press the keys here)");
  await key.focus();
  await tab.keyboard.press("d");
  await voice.locator(".setting-dictation-key .setting-status.error").waitFor(T);
  seen.keyRefused = await voice.locator(".setting-dictation-key .setting-status").textContent();
  seen.keyShown = await key.inputValue();

  // The egress log: the sign-ins and syncs above sent requests; one body.
  const sent = tab.locator("#settings-sent .setting-egress");
  await sent.getByRole("button", { name: "Read the log again" }).click();
  // Drawn afresh once the button is back.
  await sent.locator("button:enabled", { hasText: "Read the log again" }).waitFor(T);
  await sent.locator(".egress-row").first().waitFor(T);
  seen.egressLabels = [...new Set(await sent.locator(".egress-label").allTextContents())];
  seen.egressToday = await sent.locator(".egress-today").textContent();
  const open = sent.locator(".egress-row button").first();
  await open.focus();
  await tab.keyboard.press("Enter");
  await sent.locator(".egress-body-row pre, .egress-body-row .empty").first().waitFor(T);
  seen.egressBody = await sent.locator(".egress-body-row").first().textContent();
  seen.egressExpanded = await open.getAttribute("aria-expanded");
}

// Google: the user's own client, the sign-in, what the first pass read as
// the part shows it, then a disconnect that forgets (asked first).
async function google(tab, conn) {
  const g = conn.locator("#settings-google");
  await g.getByLabel("Google client id").fill("test-client.apps.googleusercontent.com");
  await g.getByLabel("Google client secret").fill("test-secret-1");
  await g.getByRole("button", { name: "Save client" }).click();
  await g.getByRole("button", { name: "Connect Google" }).click();
  await g.locator(".connected-as").waitFor(T);
  seen.googleSaid = await g.locator(".setting-status").last().textContent();
  // The first pass ends on its own and the part is drawn again.
  await g.locator(".google-apps li", { hasText: "Gmail: 2 emails here" }).waitFor(T);
  await g.locator("p", { hasText: /^Last synced / }).waitFor(T);
  seen.googleApps = await g.locator(".google-apps li").allTextContents();
  if (screens) await g.screenshot({ path: path.join(screens, "settings-google-program.png") });
  // Google stops accepting the sign-in: the next pass is told, and so is
  // the page after a reload.
  await fetch(googleUrl + "/_state", { method: "POST", body: JSON.stringify({ _revoke: true }) });
  await g.getByRole("button", { name: "Sync Google now" }).click();
  await g.locator("button:enabled", { hasText: "Sync Google now" }).waitFor(T);
  // The button comes back a moment before the pass's answer is drawn.
  await g.locator(".setting-status").last().filter({ hasNotText: "Syncing…" }).waitFor(T);
  seen.googleRevokedSaid = await g.locator(".setting-status").last().textContent();
  await tab.reload();
  await tab.evaluate(() => quillet.ready);
  await tab.keyboard.press("Control+6");
  await g.locator(".google-trouble").waitFor(T);
  seen.googleTrouble = await g.locator(".google-trouble").textContent();
  seen.googleRevokedAs = await g.locator(".connected-as").textContent();
  seen.googleRevokedApps = await g.locator(".google-apps li").allTextContents();
  if (screens) {
    await tab.setViewportSize({ width: 1000, height: 6000 });
    await g.screenshot({ path: path.join(screens, "settings-google-revoked-program.png") });
    await conn.screenshot({ path: path.join(screens, "settings-connections-revoked.png") });
  }
  await g.getByRole("button", { name: "Connect again" }).click();
  await g.locator(".setting-status", { hasText: /^Connected as / }).waitFor(T);
  seen.googleAgainSaid = await g.locator(".setting-status").last().textContent();
  // The line goes once the page has the new sign-in's status: at the
  // latest when the pass that connecting starts is drawn.
  await g.locator(".google-trouble").waitFor({ ...T, state: "detached" }).catch(() => {});
  seen.googleTroubleAfter = await g.locator(".google-trouble").count();
  await g.getByRole("button", { name: "Disconnect and forget my Google data" }).click();
  await g.getByRole("group", { name: "Forget my Google data" }).getByRole("button", { name: "Disconnect and forget" }).click();
  await g.locator("p", { hasText: /^Not connected\.$/ }).waitFor(T);
  // The sign-in's line is drawn a moment before the forgetting's answer.
  await g.locator(".setting-status").last().filter({ hasNotText: "Disconnecting and forgetting…" }).waitFor(T);
  seen.googleForgot = await g.locator(".setting-status").last().textContent();
}

// Each sign-in as the browser brings back another request's state: the
// sentence shows on the part and stays there once Settings is drawn again,
// and its Connect button is free for another try.
async function wrongReplies(tab, conn) {
  await tab.evaluate(() => {
    window.__navigations = 0;
    quillet.listen("navigate", () => window.__navigations++);
  });
  const attempt = async (key, part, name, brings) => {
    const before = await tab.evaluate(() => window.__navigations);
    await tab.evaluate(() => (document.getElementById("settings-connections").__before = true));
    const started = Date.now();
    await part.getByRole("button", { name }).click();
    await part.locator(".setting-status.error").last().waitFor(T);
    const took = Date.now() - started;
    // A sign-in that brings the window forward draws Settings afresh.
    if (brings) {
      await tab.waitForFunction((n) => window.__navigations >= n + 2, before, T);
      await tab.waitForFunction(() => {
        const s = document.getElementById("settings-connections");
        return s && !s.__before && !s.closest("[hidden]");
      }, null, T);
    }
    const line = part.locator(".setting-status").last();
    seen[key] = { said: await line.textContent(), error: await line.evaluate((l) => l.classList.contains("error")), took,
                  free: await part.getByRole("button", { name }).isEnabled() };
  };
  await attempt("google", conn.locator("#settings-google"), "Connect Google", false);
  await attempt("calendly", conn.locator(".setting-calendly"), "Connect Calendly", true);
  await attempt("supermemory", conn.locator(".setting-supermemory"), "Connect Supermemory", true);
  const item = await addConnector(conn);
  await attempt("connector", item, "Connect Tracker", false);
  seen.connectorState = await item.locator(".connector-state").textContent();
  if (screens) {
    await tab.setViewportSize({ width: 1000, height: 6000 });
    await conn.screenshot({ path: path.join(screens, "settings-connections-wrong.png") });
  }
}

async function read(tab, conn) {
  seen.supermemory = await conn.locator(".setting-supermemory .connected-as, .setting-supermemory p").first().textContent();
  const item = conn.locator('.connector[data-connector="Tracker"]');
  seen.connector = (await item.count()) ? await item.locator(".connector-state").textContent() : null;
  seen.toolPerms = (await item.count())
    ? await item.locator(".connector-tools tr[data-tool]").evaluateAll((rows) => rows.map((r) => [r.dataset.tool, r.querySelector("select").value]))
    : [];
  seen.mcp = await conn.locator('[data-client="claude"] .mcp-state').textContent();
  seen.codingWhere = await conn.locator(".setting-coding").getByLabel("Where coding agents work").inputValue();
  seen.codingTool = await conn.locator(".setting-coding").getByLabel("With").inputValue();
  const picker = conn.locator(".setting-coding").getByRole("group", { name: "Repositories the cloud service may work on" });
  if (await picker.isVisible()) {
    await picker.locator("input[type=checkbox]").first().waitFor(T);
    seen.reposChosen = await picker.locator("input:checked").evaluateAll((xs) => xs.map((x) => x.value));
  }
  seen.folders = await conn.locator(".setting-coding .coding-folders li, .setting-coding .empty").allTextContents();
  seen.gitOn = await conn.locator(".setting-git-watch").getByLabel("Suggest loops done from my git commits").isChecked();
  seen.phone = await conn.locator(".setting-phone p").first().textContent();
  await conn.locator(".setting-phone .line-cards").waitFor(T);
  seen.cards = await conn.locator(".setting-phone .line-cards").textContent();
  seen.askKeys = await tab.locator("#settings-voice").getByLabel("The Super+Alt keys").inputValue();
  // Nothing on the page shows an id, a raw kind or an empty object.
  const text = await tab.locator("#settings-connections, #settings-sent").allTextContents();
  seen.rawShown = /\{\}|\[object |undefined|null\b/.test(text.join("\n"));
}
