// The quick-ask box: a question typed here is asked in a chat of its own,
// so its answer streams, is stored with its sources and can be carried to
// the main window, as can an offer made under its answer; Escape hides the
// box.
import { Conversation, askBox } from "./chat.js";

const field = document.getElementById("question");
const form = document.getElementById("ask");
const send = document.getElementById("send");
const log = document.getElementById("log");
const bar = document.getElementById("bar");

// An offer under an answer is taken up in the main window: its question is
// put in the ask box there, its chat opened there.
const conversation = new Conversation(log, {
  onBusy(busy) {
    send.disabled = busy;
    if (!busy) bar.hidden = conversation.chatId === null;
  },
  offers: {
    ask: (question) => quillet.invoke("ask_in_main", { question }).catch(() => {}),
    openChat: (chatId) => quillet.invoke("open_chat_in_main", { chatId }).catch(() => {}),
  },
});

askBox(form, field, (question) => {
  if (conversation.busy) return false;
  conversation.ask(question, () => quillet.invoke("start_chat"));
  return true;
});

function hide() {
  quillet.invoke("hide_quick_ask").catch(() => {});
}

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !e.isComposing) {
    e.preventDefault();
    hide();
  }
});

document.getElementById("new-chat").addEventListener("click", () => {
  if (conversation.busy) return;
  conversation.chatId = null;
  conversation.clear();
  bar.hidden = true;
  field.focus();
});

document.getElementById("open-main").addEventListener("click", () => {
  if (conversation.chatId) quillet.invoke("open_chat_in_main", { chatId: conversation.chatId }).catch(() => {});
});

quillet.listen("quick-ask-opened", () => {
  field.focus();
  field.select();
});

field.focus();
