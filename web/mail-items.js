// Mail items waiting on the user, as the Inbox view and the inbox panel
// list them: sender, summary and where it came from, with keep, dismiss,
// make a loop of it and remind me later; what was shown stops being new.
import { el, button, row, fill, walkable, choices, laterChoices, showNotice, errorText, afterward, when } from "./lists.js";
import { mailCategory } from "./words.js";

const MAIL_STATES = ["pending", "seen", "remind_pending"];

function mailRow(m, notice, reload) {
  const r = row(m.id);
  r.classList.add("mail-item");
  r.dataset.state = String(m.state);
  const main = el("div", "loop-main");
  const head = el("p", "mail-head");
  head.appendChild(el("span", "mail-sender", m.sender || "Unknown sender"));
  if (mailCategory(m.category)) head.appendChild(el("span", "badge", mailCategory(m.category)));
  if (m.state === "pending") head.appendChild(el("span", "badge badge-new", "New"));
  main.appendChild(head);
  main.appendChild(el("p", "mail-summary", m.summary));
  const meta = [m.site || m.app_name, when(Number(m.event_ts || m.created_at))];
  if (m.state === "remind_pending" && Number.isFinite(m.remind_at)) meta.push("reminder " + when(m.remind_at));
  main.appendChild(el("p", "loop-meta", meta.filter(Boolean).join(" · ")));
  const more = el("div", "mail-more");
  more.dataset.rowDetail = "";
  more.hidden = true;
  if (m.raw_excerpt) more.appendChild(el("blockquote", "loop-quote", m.raw_excerpt));
  main.appendChild(more);
  r.appendChild(main);
  const act = (cmd, args) => () => afterward(() => quillet.invoke(cmd, args), reload, notice);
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
  r.dataset.name = m.summary || m.sender || "";
  r.setAttribute("aria-label", (m.sender || "Mail") + ": " + (m.summary || ""));
  return r;
}

// Reads the mail into `list` (`empty` says so when there is none, `notice`
// holds a failure); the new items shown are marked seen while `shown()`.
// `reload` runs after an action on an item.
export async function readMail({ list, empty, notice, shown, reload }) {
  let items;
  try {
    items = await quillet.invoke("list_mail_items", { states: MAIL_STATES });
  } catch (e) {
    showNotice(notice, "Your mail could not be read: " + errorText(e));
    return;
  }
  showNotice(notice, "");
  items = Array.isArray(items) ? items.filter((m) => m && typeof m.id === "string") : [];
  fill(list, items.map((m) => mailRow(m, notice, reload)));
  empty.hidden = items.length > 0;
  const fresh = items.filter((m) => m.state === "pending").map((m) => m.id);
  if (fresh.length && shown()) quillet.invoke("mark_mail_items_seen", { ids: fresh }).catch(() => {});
}

// A click, Enter or Space on an item shows or hides the text it came from.
export function walkMail(list) {
  walkable(list, {
    open: (r) => {
      const more = r.querySelector(".mail-more");
      if (more) more.hidden = !more.hidden;
    },
  });
}
