// What the main window's lists share: rows made of text nodes, a list the
// keyboard walks (arrows move, Enter opens, letters act on the focused
// row), the "later" times a snooze or a reminder offers, and short notices.

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function button(label, key, onClick) {
  const b = el("button", "act");
  b.type = "button";
  b.dataset.label = label;
  b.append(label);
  if (key) {
    b.append(" ", el("kbd", null, key));
    b.setAttribute("aria-keyshortcuts", key);
  }
  b.addEventListener("click", onClick);
  return b;
}

// Keeps the focus inside a modal dialog while it is up (Tab and Shift+Tab
// go round its buttons) and runs `close` on Escape.
export function holdFocus(dialog, close) {
  dialog.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      close();
    } else if (e.key === "Tab") {
      const stops = [...dialog.querySelectorAll("button:not([disabled])")];
      const at = stops.indexOf(document.activeElement);
      if (e.shiftKey && at <= 0) {
        e.preventDefault();
        stops[stops.length - 1].focus();
      } else if (!e.shiftKey && at === stops.length - 1) {
        e.preventDefault();
        stops[0].focus();
      }
    }
  });
}

export function showNotice(node, text) {
  node.textContent = text || "";
  node.hidden = !text;
}

export function errorText(e) {
  return e && e.message ? e.message : String(e);
}

// A refused ask command: its error has no words when Nimbo could not answer
// (no sign-in and no key of the user's own, or the model call failed), and
// the page says it for itself.
export const NOT_ANSWERED =
  "Nimbo could not answer. Check that you are signed in under Settings \u203a Account or have your own OpenAI key under Settings \u203a Keys, then ask again.";
export function askError(e) {
  const said = e instanceof Error ? e.message : String(e);
  return said ? "Nimbo could not answer: " + said : NOT_ANSWERED;
}

// Runs `action`, then `reload`; a refused action's sentence stays in
// `notice` after the reload, which clears the notice when it reads well.
export async function afterward(action, reload, notice) {
  let problem = "";
  try {
    await action();
  } catch (e) {
    problem = errorText(e);
  }
  await reload();
  if (problem) showNotice(notice, problem);
}

// The dispatcher's answer for a name it does not know.
const ABSENT = /^Command \S+ not found$/;
export const isAbsent = (e) => ABSENT.test(errorText(e));

// Whether a command that needs arguments is there, without running it:
// called with none, one that exists refuses for the missing argument.
export async function has(cmd) {
  try {
    await quillet.invoke(cmd, {});
    return true;
  } catch (e) {
    return !isAbsent(e);
  }
}

const clock = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
const dayClock = new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

export function clockTime(ms) {
  return Number.isFinite(ms) ? clock.format(new Date(ms)) : "";
}

// "14:05" today, else "Wed 12 Mar, 14:05".
export function when(ms, now = Date.now()) {
  if (!Number.isFinite(ms)) return "";
  const d = new Date(ms);
  return d.toDateString() === new Date(now).toDateString() ? clock.format(d) : dayClock.format(d);
}

function localAt(base, addDays, hour) {
  const d = new Date(base);
  d.setDate(d.getDate() + addDays);
  d.setHours(hour, 0, 0, 0);
  return d.getTime();
}

// In an hour, this evening (while it is still ahead), tomorrow 9:00 and
// next Monday 9:00, in local time.
export function laterChoices(now = Date.now()) {
  const out = [{ label: "In 1 hour", at: now + 3600000 }];
  const evening = localAt(now, 0, 18);
  if (evening > now) out.push({ label: "This evening", at: evening });
  out.push({ label: "Tomorrow 9:00", at: localAt(now, 1, 9) });
  const day = new Date(now).getDay();
  out.push({ label: "Next Monday 9:00", at: localAt(now, ((8 - day) % 7) || 7, 9) });
  return out;
}

// A row of choices shown in place of a menu; Escape puts it away.
export function choices(row, items, onPick) {
  for (const old of row.querySelectorAll(".choices")) old.remove();
  const box = el("div", "choices");
  box.setAttribute("role", "group");
  box.setAttribute("aria-label", "When");
  const close = () => {
    box.remove();
    row.focus();
  };
  for (const item of items) {
    const b = el("button", "act", item.label);
    b.type = "button";
    b.addEventListener("click", () => {
      box.remove();
      onPick(item.at);
    });
    box.appendChild(b);
  }
  box.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  row.appendChild(box);
  box.querySelector("button").focus();
}

function rowsOf(list) {
  return Array.from(list.querySelectorAll(":scope > li.row"));
}

// Keeps one row of the list in the tab order (the last one focused).
function rove(list, row) {
  for (const r of rowsOf(list)) r.tabIndex = r === row ? 0 : -1;
}

// What a click on a row leaves alone: its own controls, and what the row
// shows once open (text to read or select there must not close it).
const NOT_OPENING = "button, a, input, textarea, select, label, summary, .choices, [data-row-detail]";

// Makes `list` walkable: its rows are `li.row` elements. `open(row, byKey)`
// runs on a click on a row and on Enter or Space on it, so the mouse opens
// what the keyboard opens; `act(row, key)` on a letter typed on a row or one
// of its buttons and returns whether it handled it.
export function walkable(list, { open = () => {}, act = () => false } = {}) {
  list.addEventListener("focusin", (e) => {
    const row = e.target.closest("li.row");
    if (row && row.parentElement === list) rove(list, row);
  });
  list.addEventListener("click", (e) => {
    const row = e.target.closest("li.row");
    if (!row || row.parentElement !== list || e.button !== 0) return;
    const stop = e.target.closest(NOT_OPENING);
    if (stop && row.contains(stop)) return;
    // A drag that selected text is reading, not opening.
    const picked = window.getSelection && String(window.getSelection());
    if (picked && row.contains(window.getSelection().anchorNode)) return;
    open(row, false);
  });
  list.addEventListener("keydown", (e) => {
    const row = e.target.closest("li.row");
    if (!row || row.parentElement !== list) return;
    if (e.target.closest("input, textarea, .choices")) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const rows = rowsOf(list);
    const at = rows.indexOf(row);
    let to = null;
    if (e.key === "ArrowDown") to = rows[Math.min(at + 1, rows.length - 1)];
    else if (e.key === "ArrowUp") to = rows[Math.max(at - 1, 0)];
    else if (e.key === "Home") to = rows[0];
    else if (e.key === "End") to = rows[rows.length - 1];
    if (to) {
      e.preventDefault();
      to.focus();
      return;
    }
    if ((e.key === "Enter" || e.key === " ") && e.target === row) {
      e.preventDefault();
      open(row, true);
      return;
    }
    if (e.key.length === 1 && act(row, e.key.toLowerCase())) e.preventDefault();
  });
}

// Puts `rows` in `list`, keeping the focus on the row with the same key
// (or the one now in its place) when the list held it.
export function fill(list, rows) {
  const active = document.activeElement;
  const had = active && list.contains(active);
  const focusedRow = had ? active.closest("li.row") : null;
  const key = focusedRow ? focusedRow.dataset.key : null;
  const index = focusedRow ? rowsOf(list).indexOf(focusedRow) : -1;
  // A button of the row keeps the focus when the row comes back with it: a
  // reload while the user is on it must not throw them back to the row.
  const control = focusedRow && active !== focusedRow ? active : null;
  list.replaceChildren(...rows);
  list.setAttribute("role", "feed");
  rows.forEach((r, i) => {
    r.tabIndex = -1;
    r.setAttribute("aria-posinset", String(i + 1));
    r.setAttribute("aria-setsize", String(rows.length));
    nameRow(r);
  });
  let target = key !== null ? rows.find((r) => r.dataset.key === key) : null;
  if (!target && had && rows.length) target = rows[Math.min(Math.max(index, 0), rows.length - 1)];
  if (target) {
    rove(list, target);
    if (had) (sameControl(target, control) || target).focus();
  } else if (rows.length) {
    rows[0].tabIndex = 0;
  }
}

// The element of `row` that stands where `control` stood: same kind, same text.
function sameControl(row, control) {
  if (!control) return null;
  for (const c of row.querySelectorAll(control.tagName)) if (c.textContent === control.textContent) return c;
  return null;
}

// What a row is, as a screen reader says it: its own label, else the text it
// shows outside its controls and its opened part.
export function rowName(r) {
  const label = r.getAttribute("aria-label");
  if (label) return label;
  const parts = [];
  const walk = (node) => {
    for (const c of node.childNodes) {
      if (c.nodeType === Node.TEXT_NODE) {
        const t = c.textContent.trim();
        if (t) parts.push(t);
      } else if (c.nodeType === Node.ELEMENT_NODE && !c.hidden && !c.matches(UNNAMED)) {
        walk(c);
      }
    }
  };
  walk(r);
  return parts.join(" ");
}
const UNNAMED = "button, input, textarea, select, kbd, .actions, .choices, [data-row-detail], [aria-hidden='true'], li.row";

// Names the row and each of its own buttons after what the row is ("Done:
// Send the deck"), so a control heard alone still says which row it acts on.
// `data-name` is the row's short name where its label says more.
function nameRow(r) {
  const name = rowName(r);
  if (!name) return;
  if (!r.hasAttribute("aria-label")) r.setAttribute("aria-label", name);
  const short = r.dataset.name || name;
  for (const b of r.querySelectorAll("button")) {
    if (b.closest("li.row") !== r || b.hasAttribute("aria-label") || b.hasAttribute("aria-labelledby")) continue;
    const what = (b.dataset.label || b.textContent).trim();
    if (what) b.setAttribute("aria-label", what + ": " + short);
  }
}

// A row is an article of a feed, not a list item: Orca in WebKitGTK
// passes over a focused list item that holds anything (its text, its
// buttons), so a row focused by the arrows was never read.
export function row(key) {
  const li = el("li", "row");
  li.setAttribute("role", "article");
  li.dataset.key = key;
  li.tabIndex = -1;
  return li;
}

// A heading drawn in capitals is given its words as written: the drawn
// capitals would reach a screen reader as its name.
export function writtenCase(node) {
  const text = node.textContent.trim();
  if (text && !node.hasAttribute("aria-label")) node.setAttribute("aria-label", text);
  return node;
}

export function keepWrittenCase(root) {
  for (const h of root.querySelectorAll(".section-head")) writtenCase(h);
}

// The region a heading names (its <main> with tabindex -1), else the
// heading itself.
export function regionOf(heading) {
  const region = heading.closest("main[tabindex='-1']");
  return region || heading;
}

// A polite live region of the page; the same words said twice (the same
// view shown again) are heard twice, since the region is emptied first.
let region = null;
function say(text) {
  if (!region) {
    region = el("p", "visually-hidden");
    region.setAttribute("role", "status");
    region.setAttribute("aria-live", "polite");
    document.body.append(region);
  }
  region.textContent = "";
  requestAnimationFrame(() => (region.textContent = text));
}

// A view of the main window that reads its lists when shown and on its
// reload events while shown. Subclasses give read(); one read runs at a
// time, and a reload asked for during it reads again afterwards.
export class ListView {
  // `first` is the list that takes the focus, `title` the heading that
  // takes it while that list is empty.
  constructor(first, title, reloadEvents) {
    this.first = first;
    this.title = title;
    this.visible = false;
    this.loading = null;
    this.again = false;
    for (const name of reloadEvents)
      quillet.listen(name, () => {
        if (this.visible) this.load();
      });
  }

  // `fresh` when the view was not shown before: the focus moves into it,
  // to its first row, else to the view's named region (a screen reader
  // reads a focused heading as nothing), and the view's name with what it
  // opens on is said, since a focused row alone does not say where it is.
  show(fresh) {
    this.visible = true;
    const loaded = this.load();
    if (fresh)
      loaded.then(() => {
        if (!this.visible) return;
        const first = this.first.querySelector("li.row[tabindex='0']");
        (first || regionOf(this.title)).focus();
        const view = this.title.textContent.trim();
        say(first ? view + ": " + rowName(first) : view);
      });
  }

  hide() {
    this.visible = false;
  }

  load() {
    if (this.loading) {
      this.again = true;
      return this.loading;
    }
    this.loading = this.read().finally(() => {
      this.loading = null;
      if (this.again) {
        this.again = false;
        return this.load();
      }
    });
    return this.loading;
  }
}
