// The inbox panel: the ready items with their cards, the check-in
// questions and the mail waiting on the user, read again on the change
// events; opening it puts the focus on the first item (else on the panel's
// named region), a sweep on the first question (a sweep lists the
// check-ins of the last day and a half). Escape hides it. Its
// diagnostics go to the tray's log.
import { fill, walkable, showNotice, errorText, ListView, regionOf } from "./lists.js";
import { ReadyList } from "./ready.js";
import { checkinRow, focusLine, undoRows } from "./checkins.js";
import { readMail, walkMail } from "./mail-items.js";
import { closeOnEscape } from "./panel.js";

const $ = (id) => document.getElementById(id);
const RELOAD = ["ready-changed", "checkins-changed", "mail-items-changed", "tasks-changed", "action-changed"];

function log(line) {
  quillet.invoke("log_from_page", { line: "popover " + line }).catch(() => {});
}

class Popover extends ListView {
  constructor() {
    super($("ready"), $("inbox-title"), RELOAD);
    this.ready = new ReadyList({ list: $("ready"), empty: $("no-ready"), notice: $("ready-notice"), title: $("inbox-title") });
    this.checkins = $("checkins");
    this.mail = $("mail");
    walkable(this.checkins, { open: focusLine });
    walkMail(this.mail);
  }

  async read() {
    await Promise.all([this.ready.read(), this.readCheckins(), this.readMail()]);
    const problems = Array.from(document.querySelectorAll(".popover .notice:not([hidden])"), (n) => n.textContent);
    for (const p of problems) log("could not read a section: " + p);
  }

  async readCheckins() {
    const notice = $("checkins-notice");
    let cards;
    try {
      cards = await quillet.invoke(this.sweep ? "list_sweep" : "list_checkins");
    } catch (e) {
      showNotice(notice, "Your check-ins could not be read: " + errorText(e));
      return;
    }
    showNotice(notice, "");
    const rows = (Array.isArray(cards) ? cards : [])
      .filter((c) => c && typeof c.task_id === "string")
      .map((c) => checkinRow(c, () => this.load()))
      .concat(undoRows(() => this.load()));
    fill(this.checkins, rows);
    $("no-checkins").hidden = rows.some((r) => !r.classList.contains("checkin-answered"));
  }

  readMail() {
    return readMail({ list: this.mail, empty: $("no-mail"), notice: $("mail-notice"), shown: () => !document.hidden, reload: () => this.load() });
  }

  // The first item of the first section that has one, else the heading.
  focusFirst() {
    const first = document.querySelector(".popover ul.rows > li.row[tabindex='0']");
    (first || regionOf(this.title)).focus();
  }
}

const inbox = new Popover();
inbox.show(false);

quillet.listen("popover-opened", () => {
  inbox.sweep = false;
  inbox.load().then(() => {
    inbox.focusFirst();
    const count = (id) => $(id).querySelectorAll(":scope > li.row").length;
    log("opened: " + count("ready") + " ready, " + count("checkins") + " check-ins, " + count("mail") + " mail");
  });
});
quillet.listen("checkin-sweep", () => {
  inbox.sweep = true;
  inbox.load().then(() => {
    const first = inbox.checkins.querySelector(":scope > li.row");
    if (first) focusLine(first);
  });
});
// Mail shown while the panel was hidden is marked seen once it shows.
document.addEventListener("visibilitychange", () => {
  if (!document.hidden) inbox.load();
});

const hide = () => quillet.invoke("hide_popover").catch((e) => log("could not hide: " + errorText(e)));
$("close").addEventListener("click", hide);
closeOnEscape(hide);
