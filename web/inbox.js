// The Inbox view: mail items waiting on the user (keep, dismiss, make a
// loop of it, remind me later), marked seen once shown; the mentions of the
// user; and the conversations, each opened to its messages.
import { el, row, fill, walkable, showNotice, errorText, when, ListView } from "./lists.js";
import { readMail, walkMail } from "./mail-items.js";

export class Inbox extends ListView {
  constructor() {
    super(document.getElementById("mail"), document.getElementById("inbox-title"), ["mail-items-changed"]);
    this.mail = document.getElementById("mail");
    this.mentions = document.getElementById("mentions");
    this.conversations = document.getElementById("conversations");
    this.messages = document.getElementById("messages");
    this.messageList = document.getElementById("message-list");
    this.messagesTitle = document.getElementById("messages-title");
    this.openConversation = null;
    walkMail(this.mail);
    walkable(this.mentions);
    walkable(this.conversations, { open: (r) => this.openMessages(r.dataset.key, r.dataset.title) });
  }

  read() {
    return Promise.all([this.readMail(), this.readMentions(), this.readConversations()]);
  }

  readMail() {
    return readMail({
      list: this.mail,
      empty: document.getElementById("no-mail"),
      notice: document.getElementById("mail-notice"),
      shown: () => this.visible,
      reload: () => this.load(),
    });
  }

  async readMentions() {
    const notice = document.getElementById("mentions-notice");
    let mentions;
    try {
      mentions = await quillet.invoke("list_mentions", {});
    } catch (e) {
      showNotice(notice, "Your mentions could not be read: " + errorText(e));
      return;
    }
    showNotice(notice, "");
    const rows = [];
    for (const m of Array.isArray(mentions) ? mentions : []) {
      if (!m || m.id === undefined) continue;
      const r = row(String(m.id));
      r.classList.add("mention");
      const main = el("div", "loop-main");
      const head = el("p", "mail-head");
      head.appendChild(el("span", "mail-sender", m.sender || "Someone"));
      head.appendChild(el("span", "mention-where", "in " + (m.conversation_title || m.app_name)));
      main.appendChild(head);
      main.appendChild(el("p", "mail-summary", m.text));
      main.appendChild(el("p", "loop-meta", [m.site || m.app_name, when(Number(m.ts_utc))].filter(Boolean).join(" · ")));
      r.appendChild(main);
      rows.push(r);
    }
    fill(this.mentions, rows);
    document.getElementById("no-mentions").hidden = rows.length > 0;
  }

  async readConversations() {
    const notice = document.getElementById("conversations-notice");
    let list;
    try {
      list = await quillet.invoke("list_conversations", {});
    } catch (e) {
      showNotice(notice, "Your conversations could not be read: " + errorText(e));
      return;
    }
    showNotice(notice, "");
    const rows = [];
    for (const c of Array.isArray(list) ? list : []) {
      if (!c || typeof c.id !== "string") continue;
      const r = row(c.id);
      r.classList.add("conversation");
      r.dataset.title = c.title || c.app_name || "";
      const main = el("div", "loop-main");
      main.appendChild(el("p", "mail-sender", c.title || "Untitled"));
      const count = Number(c.message_count);
      main.appendChild(
        el("p", "loop-meta", [c.app_name, count === 1 ? "1 message" : count + " messages", when(Number(c.last_message_at))].filter(Boolean).join(" · ")),
      );
      r.appendChild(main);
      if (c.id === this.openConversation) r.setAttribute("aria-current", "true");
      rows.push(r);
    }
    fill(this.conversations, rows);
    document.getElementById("no-conversations").hidden = rows.length > 0;
  }

  async openMessages(id, title) {
    this.openConversation = id;
    for (const r of this.conversations.querySelectorAll("li.row"))
      if (r.dataset.key === id) r.setAttribute("aria-current", "true");
      else r.removeAttribute("aria-current");
    this.messagesTitle.textContent = title || "Conversation";
    this.messages.hidden = false;
    let messages;
    try {
      messages = await quillet.invoke("get_conversation_messages", { conversationId: id });
    } catch (e) {
      this.messageList.replaceChildren(el("li", "error", errorText(e)));
      return;
    }
    if (this.openConversation !== id) return;
    const items = [];
    for (const m of Array.isArray(messages) ? messages : []) {
      if (!m) continue;
      const li = el("li", "message message-" + (m.direction === "outgoing" ? "out" : "in"));
      const who = m.direction === "outgoing" ? "You" : m.sender || "Them";
      li.append(el("span", "message-who", who), el("span", "message-when", when(Number(m.ts_utc))), el("p", "message-text", m.text));
      items.push(li);
    }
    this.messageList.replaceChildren(...items);
    if (!items.length) this.messageList.appendChild(el("li", "empty", "No messages."));
  }
}
