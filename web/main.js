// The main window: the rail of views (Today, Loops, Inbox, Meetings, Call
// notes, Settings) switched by "navigate" ("settings:{section}" opens a
// section) and Ctrl+1..6, the first-run steps over it all while the first
// run is not complete, and on Today the home feed beside the chats:
// the chat list (kept fresh by "chats-changed"), the open chat's turns with
// their sources, and the ask box that sends into the open chat, with the
// files attached to the question. The open chat's id stays in the address,
// so a reload comes back to it; a fresh start opens the newest chat. The
// window's other pages send what it was told to show in the address.
import { Conversation, askBox, formatTime, answeredBy } from "./chat.js";
import { chatFiles } from "./chat-files.js";
import { Today } from "./today.js";
import { Loops } from "./loops.js";
import { Inbox } from "./inbox.js";
import { Meetings } from "./meetings.js";
import { CallNotes } from "./call-notes.js";
import { AudioSettings } from "./audio-settings.js";
import { Settings } from "./settings.js";
import { codingSetupNeeded } from "./settings-connections.js";
import { Onboarding } from "./onboarding.js";
import { voiceChat } from "./voice-chat.js";
import { screenOption } from "./screen-option.js";
import { Sessions } from "./sessions.js";
import { watchUpdates } from "./update-banner.js";
import { watchTray } from "./tray-notice.js";
import { chatActions } from "./chat-actions.js";
import { watchFeatures } from "./features.js";
import { keepWrittenCase } from "./lists.js";
import { offerCard } from "./offer-card.js";
import { heedMainEvents, pageOfView, arrival, agentAddress, takeOffers } from "./main-events.js";
import { startTour } from "./feature-tour.js";

const list = document.getElementById("chat-list");
const noChats = document.getElementById("no-chats");
const title = document.getElementById("chat-title");
const notice = document.getElementById("notice");
const field = document.getElementById("question");
const send = document.getElementById("send");

let chats = [];

const screen = screenOption(document.getElementById("with-screen"), document.getElementById("screen-line"));
const conversation = new Conversation(document.getElementById("log"), {
  onBusy(busy) {
    send.disabled = busy;
    if (!busy) screen.refresh();
  },
  withScreen: () => screen.on(),
  offers: { ask: (q) => ask(q), openChat: (id) => openChat(id) },
});

const actions = chatActions(document.querySelector(".chat-head"), title, {
  open: () => chats.find((c) => c.id === conversation.chatId) || null,
  deleted: () => {
    newChat();
    loadList();
  },
  say: (text) => showNotice(text),
});

function showNotice(text) {
  notice.textContent = text;
  notice.hidden = !text;
}

function chatFromHash() {
  const m = /^#chat=(.+)$/.exec(location.hash);
  return m ? decodeURIComponent(m[1]) : null;
}

function markOpen() {
  for (const b of list.querySelectorAll("button[data-id]"))
    b.setAttribute("aria-current", String(b.dataset.id === conversation.chatId));
  const open = chats.find((c) => c.id === conversation.chatId);
  title.textContent = open ? open.title : "New chat";
  document.title = open ? open.title + " – Quillet" : "Quillet";
  actions.update();
}

function drawList() {
  list.replaceChildren();
  for (const chat of chats) {
    const li = document.createElement("li");
    const b = document.createElement("button");
    b.type = "button";
    b.dataset.id = chat.id;
    const name = document.createElement("span");
    name.className = "chat-name";
    name.textContent = chat.title;
    const when = document.createElement("span");
    when.className = "chat-when";
    when.textContent = formatTime(chat.updated_at);
    b.append(name, when);
    b.addEventListener("click", () => openChat(chat.id));
    li.appendChild(b);
    list.appendChild(li);
  }
  noChats.hidden = chats.length > 0;
  markOpen();
}

async function loadList() {
  try {
    chats = await quillet.invoke("list_chats");
    drawList();
  } catch (e) {
    showNotice("The chat list could not be read: " + e.message);
  }
}

async function openChat(id) {
  if (conversation.busy) return;
  conversation.chatId = id;
  history.replaceState(null, "", "#chat=" + encodeURIComponent(id));
  markOpen();
  showNotice("");
  try {
    const turns = await quillet.invoke("get_session_turns", { sessionId: id });
    if (conversation.chatId !== id) return;
    conversation.showTurns(turns);
    conversation.scrollToEnd();
  } catch (e) {
    conversation.clear();
    showNotice("This chat could not be read: " + e.message);
  }
  field.focus();
}

function newChat() {
  if (conversation.busy) return;
  conversation.chatId = null;
  conversation.clear();
  history.replaceState(null, "", location.pathname + location.search);
  showNotice("");
  markOpen();
  field.focus();
}

// Asks in the open chat, or in a new one made on the first question, with
// the files attached to it; false when an answer is still being written,
// else the promise of the reply (null when the send failed).
function ask(question, attachments = []) {
  if (conversation.busy) return false;
  showNotice("");
  const asked = conversation.ask(
    question,
    async () => {
      const id = await quillet.invoke("start_chat");
      history.replaceState(null, "", "#chat=" + encodeURIComponent(id));
      return id;
    },
    attachments,
  );
  asked.then(() => markOpen());
  return asked;
}

// Files picked or dropped on the chat go with the next question typed.
const files = chatFiles({
  pick: document.getElementById("attach"),
  input: document.getElementById("attach-input"),
  chips: document.getElementById("chat-files"),
  zone: document.querySelector(".chat"),
  line: document.getElementById("files-line"),
});
askBox(document.getElementById("ask"), field, (question) => {
  const attached = files.take();
  const asked = ask(question, attached.files);
  if (asked === false) return false;
  // Unanswered, the question can be asked again with its files.
  asked.then((reply) => answeredBy(reply) && attached.sent());
  // With the program gone, the question goes back in the box for later.
  asked.then(() => {
    if (!conversation.lost || field.value.trim()) return;
    field.value = question;
    field.dispatchEvent(new Event("input"));
  });
});

// ---- Views ----

keepWrittenCase(document);

const VIEWS = ["today", "tasks", "inbox", "meetings", "calls", "settings"];
// The views a feature switch of the back end can turn off.
const FEATURE_OF_VIEW = { meetings: "screen_meetings", calls: "screen_meetings", sessions: "screen_episodic" };
const today = new Today({
  ask(question) {
    if (conversation.busy) return;
    newChat();
    ask(question);
  },
});
const pages = {
  tasks: new Loops(),
  inbox: new Inbox(),
  meetings: new Meetings({ ask: (q) => (showView("today"), newChat(), ask(q)), openChat: (id) => (showView("today"), openChat(id)) }),
  calls: new CallNotes(),
  settings: new Settings(),
};
// The day view, on Ctrl+7.
VIEWS.push("sessions");
pages.sessions = new Sessions();
document.addEventListener("keydown", (e) => {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || e.key !== "7") return;
  e.preventDefault();
  showView("sessions");
});
// The microphone test and the language comparison sit in Settings' Voice.
new AudioSettings();
voiceChat(document.getElementById("voice-chat"), showNotice, { openChat: (id) => (showView("today"), openChat(id)) });
let current = null;

// Names of views not built here show Today, so a "navigate" never leaves
// the window blank; a view that is a page of its own opens that page.
// "settings:{section}" opens Settings at that section.
function showView(name) {
  const page = pageOfView(name);
  if (page) {
    location.assign(page);
    return;
  }
  const m = /^settings:(.+)$/.exec(String(name));
  if (m) {
    pages.settings.openSection(m[1]);
    name = "settings";
  }
  // "checkin:{loop id}": Loops, on that loop's check-in.
  const c = /^checkin:(.+)$/.exec(String(name));
  if (c) {
    pages.tasks.openCheckin(c[1]);
    name = "tasks";
  }
  const off = (document.body.dataset.off || "").split(" ");
  const view = VIEWS.includes(name) && !off.includes(FEATURE_OF_VIEW[name]) ? name : "today";
  const changed = view !== current;
  current = view;
  for (const v of VIEWS) document.getElementById("view-" + v).hidden = v !== view;
  for (const b of document.querySelectorAll(".rail button"))
    if (b.dataset.view === view) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
  document.body.dataset.view = view;
  // Which screens are opened feeds the weekly usage counts (names only).
  if (changed) quillet.invoke("record_screen_view", { screen: view }).catch(() => {});
  for (const [name, page] of Object.entries(pages)) if (name !== view) page.hide();
  if (view !== "today") today.hide();
  if (view === "today") {
    today.load();
    if (changed) field.focus();
  } else {
    pages[view].show(changed || Boolean(m) || Boolean(c));
  }
}

for (const b of document.querySelectorAll(".rail button")) b.addEventListener("click", () => showView(b.dataset.view));
document.addEventListener("keydown", (e) => {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
  const n = ["1", "2", "3", "4", "5", "6"].indexOf(e.key);
  if (n < 0) return;
  e.preventDefault();
  showView(VIEWS[n]);
});
// A job needs a coding tool: the steps to connect one are under Connections.
quillet.listen("coding-setup-needed", (payload) => {
  codingSetupNeeded(payload);
  showView("settings:coding");
});
// The tour of what Quillet can do, over Today.
quillet.listen("feature-tour", () => {
  showView("today");
  startTour();
});
// The question is put in the ask box of a new chat, not sent.
function putInAskBox(question) {
  showView("today");
  if (conversation.busy) return;
  newChat();
  field.value = question;
  field.dispatchEvent(new Event("input"));
  field.focus();
}
heedMainEvents({
  navigate: showView,
  openChat(id) {
    if (current !== "today") showView("today");
    loadList().then(() => openChat(id));
  },
  askInMain: putInAskBox,
});

document.getElementById("new-chat").addEventListener("click", newChat);
quillet.listen("chats-changed", loadList);

(async function start() {
  try {
    await quillet.ready;
  } catch (_) {}
  // What another page of the window was told to show, once.
  const sent = arrival();
  if (sent) history.replaceState(null, "", location.pathname + location.search);
  if (sent && sent.prep) pages.meetings.openPrep(sent.prep);
  if (sent && sent.setup !== undefined) codingSetupNeeded(sent.setup ? { why: sent.setup } : null);
  showView(sent && sent.view ? sent.view : "today");
  // A first run shows its steps over the window; the chats load beneath.
  const onboarding = new Onboarding(() => field.focus());
  const firstRun = await onboarding.start();
  await loadList();
  if (sent && typeof sent.ask === "string") {
    putInAskBox(sent.ask);
    return;
  }
  // Back where the user was: the chat in the address, else the newest.
  const id = chatFromHash() || (chats.length ? chats[0].id : null);
  // Beneath the first run's steps the focus cannot land: they keep it.
  if (id) await openChat(id);
  else if (!firstRun) field.focus();
  // Over the chat it opened, the tour takes the focus.
  if (sent && sent.tour) startTour();
})();

// An agent to show (from the overnight review, a notification): its page.
quillet.listen("open-agent", (id) => {
  if (typeof id === "string" && id) location.href = agentAddress(id);
});
// A newer release waiting to be built shows in Today and Settings.
quillet.ready.then(watchUpdates, watchUpdates);
// Without a tray, Today says once what closing the window does and how to quit.
watchTray(document.getElementById("no-tray"));
// What Nimbo offers after the morning brief shows on Today until answered.
// Offers heard while another page of the window was up come first.
function showOffer(offer) {
  if (!offer || typeof offer.id !== "string" || typeof offer.question !== "string") return;
  const box = document.getElementById("offers");
  box.querySelector(`[data-offer="${CSS.escape(offer.id)}"]`)?.remove();
  box.prepend(offerCard(offer, { ask: (q) => (showView("today"), newChat(), ask(q)) }));
}
for (const offer of takeOffers()) showOffer(offer);
quillet.listen("briefing-offer", showOffer);
// The Meetings button counts the briefs of meetings ahead not read yet.
const meetingsButton = document.querySelector('.rail [data-view="meetings"]');
const briefBadge = document.createElement("span");
briefBadge.className = "badge";
briefBadge.hidden = true;
meetingsButton.insertBefore(briefBadge, meetingsButton.querySelector("kbd"));
async function countBriefs() {
  let n = 0;
  try {
    n = await quillet.invoke("meeting_briefs_unseen");
  } catch {
    n = 0;
  }
  const count = Number.isInteger(n) && n > 0 ? n : 0;
  briefBadge.replaceChildren(String(count));
  const words = document.createElement("span");
  words.className = "visually-hidden";
  words.textContent = count === 1 ? " new brief" : " new briefs";
  briefBadge.append(words);
  briefBadge.hidden = count === 0;
}
quillet.ready.then(countBriefs, countBriefs);
quillet.listen("meeting-briefs-changed", countBriefs);
quillet.listen("meeting-prep-changed", countBriefs);
// A view the back end switched off is left for Today.
quillet.ready.then(() =>
  watchFeatures((off) => {
    if (off.has(FEATURE_OF_VIEW[current])) showView("today");
  }),
);
// The start-up log notes when the main window has painted.
quillet.ready.then(() => requestAnimationFrame(() => quillet.invoke("frontend_ready", { what: "main" }).catch(() => {})));
