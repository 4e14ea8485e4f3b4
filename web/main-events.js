// What the main window is told to show: "navigate" names a view (with
// "settings:{section}" and "checkin:{loop id}" going deeper), "open-chat" a
// chat to open and "ask-in-main" a question to put in a new chat's ask box.
// Today's page acts on them in place; every other page the main window
// shows hands them to Today's page in its address, so none is lost there.
// "open-agent" (after "navigate" with "today") opens the agents page at
// that agent, from whichever page; "open-meeting-prep" (after "navigate"
// with "meetings") a meeting's preparation in Meetings.

// Views that are pages of their own rather than views of Today's page.
const PAGE_OF_VIEW = { world: "world.html", notepad: "notes.html" };

// The page of its own that shows `view`, or null.
export function pageOfView(view) {
  return Object.hasOwn(PAGE_OF_VIEW, view) ? PAGE_OF_VIEW[view] : null;
}

// Calls `navigate(view)`, `openChat(id)` and `askInMain(question)` for the
// three events; a payload of the wrong kind shows Today or is dropped.
export function heedMainEvents({ navigate, openChat, askInMain }) {
  quillet.listen("navigate", (view) => navigate(typeof view === "string" && view ? view : "today"));
  quillet.listen("open-chat", (id) => {
    if (typeof id === "string" && id) openChat(id);
  });
  quillet.listen("ask-in-main", (question) => {
    if (typeof question === "string") askInMain(question);
  });
}

// The agents page opened at one agent.
export const agentAddress = (id) => "agents.html?agent=" + encodeURIComponent(id);

// The address of Today's page that does what an event asked.
export const mainAddress = {
  view: (view) => "index.html#view=" + encodeURIComponent(view),
  chat: (id) => "index.html#chat=" + encodeURIComponent(id),
  ask: (question) => "index.html#ask=" + encodeURIComponent(question),
  prep: (taskId) => "index.html#prep=" + encodeURIComponent(taskId),
};

// What the address of Today's page asks of it as it opens: {view}, {ask},
// {prep} or null (a chat to open is read by the page itself).
export function arrival(hash = location.hash) {
  const m = /^#(view|ask|prep)=(.*)$/s.exec(hash);
  if (!m) return null;
  let value;
  try {
    value = decodeURIComponent(m[2]);
  } catch {
    return null;
  }
  if (m[1] === "view") return { view: value || "today" };
  if (m[1] === "prep") return value ? { view: "meetings", prep: value } : null;
  return { ask: value };
}

// A page of the main window other than Today's: each event leads to where
// it is acted on. A later event of the same burst ("navigate" then
// "open-chat") replaces the earlier one's way there.
export function followMainEvents() {
  const here = location.pathname.split("/").pop();
  let leaving = false;
  const go = (address) => {
    leaving = true;
    location.assign(address);
  };
  heedMainEvents({
    navigate(view) {
      const page = pageOfView(view);
      if (page !== here) go(page || mainAddress.view(view));
    },
    openChat: (id) => go(mainAddress.chat(id)),
    askInMain: (question) => go(mainAddress.ask(question)),
  });
  // The agents page opens an agent in place, unless it is already on its
  // way to Today.
  quillet.listen("open-agent", (id) => {
    if (typeof id === "string" && id && (here !== "agents.html" || leaving)) go(agentAddress(id));
  });
  quillet.listen("open-meeting-prep", (taskId) => {
    if (typeof taskId === "string" && taskId) go(mainAddress.prep(taskId));
  });
}
