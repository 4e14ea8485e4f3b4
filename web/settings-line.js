// Texting Nimbo from a phone, once linked: what the phone's agent is doing
// now (watch it, stop it), the tasks it ran with their receipts, the
// conversation on the phone, and the payment cards it may use, added here
// and sealed on this computer. What the back end or the phone sent goes in
// as text.
import { el, errorText, walkable, fill, row } from "./lists.js";
import { said, problem } from "./settings-kit.js";

const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);

// The parts drawn last; the line's events fill them again.
// `controls` (watch it, stop it) show only while something runs.
const shown = { task: null, thread: null, controls: [] };

function showTask(node, t) {
  node.textContent = taskLine(t);
  for (const b of shown.controls) b.hidden = t === null || t === undefined;
}

export function taskLine(t) {
  if (t === null || t === undefined) return "Nothing is running from your phone.";
  if (typeof t === "string") return t || "A task is running.";
  if (typeof t !== "object") return "A task is running.";
  const steps = arr(t.steps).length;
  const at = Number.isInteger(t.step) && steps ? "step " + Math.min(t.step + 1, steps) + " of " + steps : "";
  const words = [str(t.title), str(t.state), str(t.site), at].filter(Boolean);
  return words.length ? words.join(" · ") : "A task is running.";
}

export function money(minor, currency) {
  if (!Number.isInteger(minor)) return "";
  try {
    return new Intl.NumberFormat("en-IN", { style: "currency", currency: str(currency) || "INR" }).format(minor / 100);
  } catch {
    return (minor / 100).toFixed(2) + " " + str(currency);
  }
}

function receiptLine(r) {
  if (!r || typeof r !== "object") return "";
  const what = [money(r.amount_minor, r.currency), str(r.merchant) ? "at " + r.merchant : ""].filter(Boolean).join(" ");
  return ["Paid " + what, str(r.summary), r.order_id ? "order " + str(r.order_id) : ""].filter(Boolean).join(" · ");
}

async function fillTask(node) {
  let t = null;
  try {
    t = await quillet.invoke("line_current_task");
  } catch (e) {
    node.textContent = "What is running could not be read: " + errorText(e);
    for (const b of shown.controls) b.hidden = true;
    return;
  }
  showTask(node, t);
}

async function fillThread(list, none) {
  let messages = [];
  try {
    messages = arr(await quillet.invoke("line_thread")).filter((m) => m && typeof m.text === "string");
  } catch (e) {
    none.textContent = "The messages could not be read: " + errorText(e);
    none.hidden = false;
    return;
  }
  // The newest twenty, oldest first, as the phone shows them.
  const last = messages.slice(-20);
  fill(list, last.map((m, i) => {
    const li = row(str(m.id) || String(i));
    const mine = m.dir === "in" || m.dir === "from_user" || m.dir === "user";
    li.classList.add(mine ? "line-mine" : "line-nimbo");
    li.append(el("p", "line-who", (mine ? "You" : "Nimbo") + (str(m.at) ? " · " + m.at : "")), el("p", "line-text", m.text));
    return li;
  }));
  none.textContent = "No messages yet. Text Nimbo's number from your phone.";
  none.hidden = last.length > 0;
}

async function fillTasks(list, none) {
  let tasks = [];
  try {
    tasks = arr(await quillet.invoke("line_tasks")).filter((t) => t && typeof t === "object");
  } catch (e) {
    none.textContent = "The tasks could not be read: " + errorText(e);
    none.hidden = false;
    return;
  }
  fill(list, tasks.map((t, i) => {
    const li = row(str(t.id) || String(i));
    const main = el("div", "loop-main");
    main.append(el("p", "agent-row-name", str(t.title) || "A task"));
    main.append(el("p", "loop-meta", [str(t.state), str(t.site), str(t.started_at), str(t.outcome)].filter(Boolean).join(" · ")));
    const paid = receiptLine(t.receipt);
    if (paid) main.append(el("p", "loop-work", paid));
    li.append(main);
    return li;
  }));
  none.textContent = "Nimbo hasn't run a task from your phone yet.";
  none.hidden = tasks.length > 0;
}

function cardForm(again, line, input) {
  const form = el("form", "setting line-card-form");
  form.setAttribute("aria-label", "Add a payment card");
  const name = input(form, "Name on the card", { complete: "off" });
  const number = input(form, "Card number", { mode: "numeric", max: 30, complete: "off" });
  const expiry = input(form, "Expiry (MM/YY)", { mode: "numeric", max: 7, complete: "off" });
  const cvv = input(form, "CVV", { type: "password", mode: "numeric", max: 4 });
  const address = input(form, "Billing address (optional)", { max: 300 });
  const perBuy = input(form, "Most it may spend on one purchase (₹)", { type: "number" });
  const perMonth = input(form, "Most it may spend in a month (₹)", { type: "number" });
  perBuy.min = perMonth.min = "1";
  const add = el("button", "act", "Add card");
  add.type = "submit";
  form.append(add);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    add.disabled = true;
    said(line, "Sealing the card on this computer…");
    try {
      const s = await quillet.invoke("line_add_card", {
        name: name.value, number: number.value, expiry: expiry.value, cvv: cvv.value, address: address.value,
        capPurchase: Math.trunc(Number(perBuy.value) || 0), capMonth: Math.trunc(Number(perMonth.value) || 0),
      });
      // Nothing of the card stays in the page once it is sealed and sent.
      form.reset();
      if (s) again({ value: s }, "Card added.");
    } catch (err) {
      problem(line, err);
    } finally {
      add.disabled = false;
    }
  });
  return form;
}

function cardList(v, again, step) {
  const cards = arr(v.cards).filter((c) => c && typeof c.id === "string");
  if (!cards.length) return [el("p", "empty", "No payment card yet: tasks that need to pay will ask you.")];
  const ul = el("ul", "setting-items line-cards");
  for (const c of cards) {
    const what = (str(c.brand) || "card").replace(/^./, (x) => x.toUpperCase()) + " ending " + str(c.last4);
    const li = el("li", null, what + " · up to " + money(c.cap_purchase, c.currency) + " a purchase, " + money(c.cap_month, c.currency) + " a month ");
    li.append(step("Remove", "line_remove_card", { id: c.id }, "Removing…", "Removed the " + what + ".", "Remove the " + what));
    ul.append(li);
  }
  return [ul];
}

// The parts under a linked phone. `step` makes a button that calls a
// command answering the status and draws again; `field` a labelled input.
export function linkedPhone(v, again, { step, line, field }) {
  const now = el("p", "line-task");
  now.setAttribute("role", "status");
  shown.task = now;
  const watch = el("button", "act line-watch", "Watch it in the browser");
  watch.type = "button";
  watch.addEventListener("click", async () => {
    watch.disabled = true;
    try {
      await quillet.invoke("line_watch");
      said(line, "Opened in your browser.");
    } catch (e) {
      problem(line, e);
    } finally {
      watch.disabled = false;
    }
  });
  const stop = step("Stop it", "line_stop_task", undefined, "Stopping…", "Asked to stop.", "Stop the task running from your phone");
  watch.hidden = stop.hidden = true;
  shown.controls = [watch, stop];
  fillTask(now);

  const tasks = el("ul", "rows line-tasks");
  const noTasks = el("p", "empty");
  noTasks.hidden = true;
  walkable(tasks);
  fillTasks(tasks, noTasks);

  const thread = el("ol", "rows line-thread");
  thread.setAttribute("aria-label", "Messages with Nimbo on your phone");
  const noThread = el("p", "empty");
  noThread.hidden = true;
  walkable(thread);
  shown.thread = [thread, noThread];
  fillThread(thread, noThread);

  return [
    el("h4", "setting-sub", "Running now"), now, watch, " ", stop,
    el("h4", "setting-sub", "Tasks"), noTasks, tasks,
    el("h4", "setting-sub", "Messages"), noThread, thread,
    el("h4", "setting-sub", "Payment cards"), ...cardList(v, again, step),
    el("p", "muted", "A card's number, expiry, CVV, name and address are sealed on this computer before anything is sent."),
    cardForm(again, line, field),
  ];
}

quillet.listen("line-task-changed", (t) => {
  if (shown.task && shown.task.isConnected) showTask(shown.task, t);
});
quillet.listen("line-thread-changed", () => {
  if (shown.thread && shown.thread[0].isConnected) fillThread(...shown.thread);
});
