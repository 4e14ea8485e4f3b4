// What the main window is told to show: "navigate" names a view (with
// "settings:{section}" and "checkin:{loop id}" going deeper), "open-chat" a
// chat to open and "ask-in-main" a question to put in a new chat's ask box.
// Today's page acts on them in place; every other page the main window
// shows hands them to Today's page in its address, so none is lost there.
// "open-agent" (after "navigate" with "today") opens the agents page at
// that agent, from whichever page; "open-meeting-prep" (after "navigate"
// with "meetings") a meeting's preparation in Meetings; "coding-setup-needed"
// the coding set-up under Settings with why; "feature-tour" the tour over
// Today. A "briefing-offer" heard elsewhere is kept for Today, which shows
// it when it opens next, without taking the user away from their page.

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
  setup: (why) => "index.html#setup=" + encodeURIComponent(why),
  tour: () => "index.html#tour",
};

// The payload of "coding-setup-needed" as {why}; a payload of the wrong
// kind gives the general reason's place (no why).
export const setupWhy = (payload) => (payload && typeof payload.why === "string" ? payload.why : "");

// Briefing offers heard while another page was up, for Today to show.
const KEPT_OFFERS = "quillet-briefing-offers";
export function keepOffer(offer) {
  if (!offer || typeof offer.id !== "string" || typeof offer.question !== "string") return;
  const kept = takeOffers().filter((o) => o.id !== offer.id);
  kept.push(offer);
  try {
    sessionStorage.setItem(KEPT_OFFERS, JSON.stringify(kept));
  } catch {}
}
export function takeOffers() {
  let kept = [];
  try {
    kept = JSON.parse(sessionStorage.getItem(KEPT_OFFERS) || "[]");
    sessionStorage.removeItem(KEPT_OFFERS);
  } catch {
    kept = [];
  }
  return Array.isArray(kept) ? kept.filter((o) => o && typeof o.id === "string" && typeof o.question === "string") : [];
}

// What the address of Today's page asks of it as it opens: {view}, {ask},
// {prep}, {setup} (a view with why), {tour} or null (a chat to open is read
// by the page itself).
export function arrival(hash = location.hash) {
  if (hash === "#tour") return { view: "today", tour: true };
  const m = /^#(view|ask|prep|setup)=(.*)$/s.exec(hash);
  if (!m) return null;
  let value;
  try {
    value = decodeURIComponent(m[2]);
  } catch {
    return null;
  }
  if (m[1] === "view") return { view: value || "today" };
  if (m[1] === "prep") return value ? { view: "meetings", prep: value } : null;
  if (m[1] === "setup") return { view: "settings:coding", setup: value };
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
  quillet.listen("coding-setup-needed", (payload) => go(mainAddress.setup(setupWhy(payload))));
  quillet.listen("feature-tour", () => go(mainAddress.tour()));
  quillet.listen("briefing-offer", keepOffer);
}
