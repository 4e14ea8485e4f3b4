// Tells the real program's main window what to show while it shows one of
// its pages, as the quick-ask box and the assistant's tools do: a second
// tab (the quick-ask window) calls the command, and the main window's tab
// must end where the command said. Prints what it saw as one JSON object;
// with SHOTS_DIR set, it leaves pictures of a question put in the ask box
// from the notes page, in light and dark.
//   node drive_main_events.mjs http://127.0.0.1:PORT TOKEN CHAT_ID
import { launch, report, signedInTab, lightAndDark } from "./harness.mjs";

const [base, token, chat] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [], cases: {} };

// Where the main window starts, what is asked, and the page it ends on.
const cases = [
  ["loops from people", "people.html", "open_main_view", { view: "tasks" }, "index.html"],
  ["a setting from studio", "studio.html", "open_main_view", { view: "settings:keys" }, "index.html"],
  ["a chat from world", "world.html", "open_chat_in_main", { chatId: chat }, "index.html"],
  ["a question from notes", "notes.html", "ask_in_main", { question: "What did Priya promise?\nAnd when?" }, "index.html"],
  ["the memory from people", "people.html", "open_main_view", { view: "world" }, "world.html"],
  ["the notepad from today", "index.html", "open_main_view", { view: "notepad" }, "notes.html"],
  ["a chat from today's loops", "index.html#loops", "open_chat_in_main", { chatId: chat }, "index.html"],
  ["an agent from notes", "notes.html", "open_agent_in_main", { agentId: "agent-1" }, "agents.html"],
  ["a meeting's preparation from learned", "learned.html", "open_meeting_prep_in_main", { taskId: "t-1" }, "index.html"],
];

// What the main window shows: its page, and on Today's page the view, the
// open chat's title and the ask box's text, or in Settings what has the focus.
async function shown(tab) {
  const url = new URL(tab.url());
  const page = url.pathname.split("/").pop();
  if (page !== "index.html") return { page, query: url.search };
  return tab.evaluate(() => ({
    page: "index.html",
    view: document.body.dataset.view,
    ...(document.body.dataset.view === "today"
      ? { title: document.getElementById("chat-title").textContent, question: document.getElementById("question").value }
      : {}),
    ...(document.body.dataset.view === "settings"
      ? { focus: document.activeElement?.id || "" }
      : {}),
  }));
}

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const quick = await signedInTab(context, seen.problems, base, token, "quickask.html");
  await quick.evaluate(() => quillet.ready);
  const main = await signedInTab(context, seen.problems, base, token);
  for (const [name, from, command, args, lands] of cases) {
    const [page, view] = from.split("#");
    await main.goto(base + "/" + page);
    await main.evaluate(() => quillet.ready);
    if (view === "loops") {
      await main.locator('.rail [data-view="tasks"]').click();
      await main.waitForFunction(() => document.body.dataset.view === "tasks");
    }
    await quick.evaluate(([c, a]) => quillet.invoke(c, a), [command, args]);
    // A burst's first way there may be given up for its second: wait for
    // where it ends, then for that page.
    for (let i = 0; i < 600 && !new URL(main.url()).pathname.endsWith("/" + lands); i++)
      await new Promise((r) => setTimeout(r, 50));
    await main.waitForLoadState();
    if (lands === "index.html") {
      await main.evaluate(() => quillet.ready);
      // Settled: the view drawn and, on Today, the chat or the question in place.
      const want = args.view ? args.view.split(":")[0] : args.taskId ? "meetings" : "today";
      await main
        .waitForFunction(
          ([w, a]) =>
            document.body.dataset.view === w &&
            (w !== "settings" || document.activeElement?.closest("#settings-keys")) &&
            (w !== "today" ||
              (a.chatId
                ? document.getElementById("chat-title").textContent === "Atlas launch date"
                : document.getElementById("question").value === a.question)),
          [want, args],
          { timeout: 30000 },
        )
        .catch(() => {});
    }
    seen.cases[name] = await shown(main);
    if (name === "a question from notes") await lightAndDark(main, "ask-in-main");
  }
  await context.close();
});
