// The Inbox view: mail items waiting on the user (keep, dismiss, make a
// loop of it, remind me later), marked seen once shown; the mentions of the
// user; and the conversations, each opened to its messages.
import { el, button, row, fill, walkable, choices, laterChoices, showNotice, errorText, when, ListView } from "./lists.js";

const MAIL_STATES = ["pending", "seen", "remind_pending"];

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
    walkable(this.mail, {
      open: (r) => {
        const more = r.querySelector(".mail-more");
        if (more) more.hidden = !more.hidden;
      },
    });
    walkable(this.mentions);
    walkable(this.conversations, { open: (r) => this.openMessages(r.dataset.key, r.dataset.title) });
  }

  read() {
    return Promise.all([this.readMail(), this.readMentions(), this.readConversations()]);
  }

  async readMail() {
    const notice = document.getElementById("mail-notice");
    let items;
    try {
      items = await quillet.invoke("list_mail_items", { states: MAIL_STATES });
    } catch (e) {
      showNotice(notice, "Your mail could not be read: " + errorText(e));
      return;
    }
    showNotice(notice, "");
    items = Array.isArray(items) ? items : [];
    const rows = [];
    for (const m of items) {
      if (!m || typeof m.id !== "string") continue;
      rows.push(this.mailRow(m, notice));
    }
    fill(this.mail, rows);
    document.getElementById("no-mail").hidden = rows.length > 0;
    // What the user has now seen stops being new.
    const shown = items.filter((m) => m && m.state === "pending" && typeof m.id === "string").map((m) => m.id);
    if (shown.length && this.visible) quillet.invoke("mark_mail_items_seen", { ids: shown }).catch(() => {});
  }

  mailRow(m, notice) {
    const r = row(m.id);
    r.classList.add("mail-item");
    r.dataset.state = String(m.state);
    const main = el("div", "loop-main");
    const head = el("p", "mail-head");
    head.appendChild(el("span", "mail-sender", m.sender || "Unknown sender"));
    if (m.category) head.appendChild(el("span", "badge", m.category));
    if (m.state === "pending") head.appendChild(el("span", "badge badge-new", "New"));
    main.appendChild(head);
    main.appendChild(el("p", "mail-summary", m.summary));
    const meta = [m.site || m.app_name, when(Number(m.event_ts || m.created_at))];
    if (m.state === "remind_pending" && Number.isFinite(m.remind_at)) meta.push("reminder " + when(m.remind_at));
    main.appendChild(el("p", "loop-meta", meta.filter(Boolean).join(" · ")));
    const more = el("div", "mail-more");
    more.hidden = true;
    if (m.raw_excerpt) more.appendChild(el("blockquote", "loop-quote", m.raw_excerpt));
    main.appendChild(more);
    r.appendChild(main);
    const act = (cmd, args) => async () => {
      try {
        await quillet.invoke(cmd, args);
        showNotice(notice, "");
      } catch (e) {
        showNotice(notice, errorText(e));
      }
      await this.load();
    };
    const box = el("div", "actions");
    box.append(
      button("Keep", null, act("keep_mail_item", { id: m.id })),
      button("Dismiss", null, act("dismiss_mail_item", { id: m.id })),
      button("Make a loop", null, act("promote_mail_item", { id: m.id })),
      button("Remind me later", null, () =>
        choices(r, laterChoices(), (remindAt) => {
          r.focus();
          act("remind_mail_item_later", { id: m.id, remindAt })();
        }),
      ),
    );
    r.appendChild(box);
    r.setAttribute("aria-label", (m.sender || "Mail") + ": " + (m.summary || ""));
    return r;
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
      r.addEventListener("click", () => this.openMessages(c.id, r.dataset.title));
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
