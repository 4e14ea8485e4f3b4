// The agents page: the user's agents and making one; for the agent opened,
// its status, the controls of its browser and the sites it keeps logins
// for, its Code tab, its chat (reply choices, form cards, step pictures, a
// send field), its Library, its settings and its routines; beside them the
// accounts and sites of the agents' browser. An agent with news its chat
// has not shown is marked new. Whatever an agent or the back end wrote goes
// in as text.
import { el, showNotice, errorText, walkable, fill, row } from "./lists.js";
import { codeTab } from "./agent-code.js";

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const notice = $("notice");
const SWITCHES = [["google", "mayGoogle", "may_google"], ["inbox", "mayInbox", "may_inbox"],
                  ["card", "mayCard", "may_card"], ["memory", "mayMemory", "may_memory"]];
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const PICTURE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]*$/;

let agents = [];
let open = null; // the opened agent's id
let unread = {}; // agent id -> what is new, for agents whose chat is not open


async function run(cmd, args, where) {
  try {
    const value = await quillet.invoke(cmd, args);
    showNotice(where, "");
    return { ok: true, value };
  } catch (e) {
    showNotice(where, errorText(e));
    return { ok: false };
  }
}

const code = codeTab({ list: $("code-jobs"), none: $("no-code"), status: $("code-status"), notice: $("code-notice") }, run);

// ---- The list and making an agent ----

function agentRow(a) {
  const li = row(a.id);
  li.setAttribute("aria-current", String(a.id === open));
  const dot = el("span", "agent-mark");
  dot.style.background = COLOUR.test(str(a.mark)) ? a.mark : "var(--muted)";
  const main = el("div", "loop-main");
  const name = el("p", "agent-row-name");
  name.append(dot, el("span", null, str(a.name) || "Unnamed agent"));
  main.append(name);
  main.append(el("p", "loop-meta", [str(a.state), str(a.last_line)].filter(Boolean).join(" · ")));
  li.append(main);
  if (a.id !== open && typeof unread[a.id] === "string" && unread[a.id]) {
    const mark = el("span", "badge badge-new", "New");
    mark.title = unread[a.id];
    li.append(mark);
    li.setAttribute("aria-label", (str(a.name) || "Unnamed agent") + ", new: " + unread[a.id]);
  }
  return li;
}

async function loadUnread() {
  const ids = agents.map((a) => a.id);
  if (!ids.length) return;
  try {
    const marks = await quillet.invoke("agent_unread", { ids });
    unread = marks && typeof marks === "object" && !Array.isArray(marks) ? marks : {};
  } catch {
    unread = {};
  }
  fill($("agents"), agents.map(agentRow));
}

async function loadAgents() {
  const r = await run("agents_list", {}, notice);
  agents = r.ok ? arr(r.value).filter((a) => a && typeof a.id === "string") : [];
  fill($("agents"), agents.map(agentRow));
  $("no-agents").hidden = agents.length > 0;
  await loadUnread();
}
walkable($("agents"), { open: (r, byKey) => openAgent(r.dataset.key, byKey) });

$("make").addEventListener("submit", async (e) => {
  e.preventDefault();
  const args = { name: $("make-name").value, mark: $("make-mark").value, brief: $("make-brief").value };
  for (const [id, key] of SWITCHES) args[key] = $("make-" + id).checked;
  const r = await run("agent_create", args, $("make-notice"));
  if (!r.ok) return;
  $("make").reset();
  await loadAgents();
  if (r.value && typeof r.value.id === "string") await openAgent(r.value.id, true);
});

// ---- One agent ----

function agentById(id) {
  return agents.find((a) => a.id === id) || null;
}

async function openAgent(id, focus) {
  open = id;
  delete unread[id];
  for (const r of $("agents").querySelectorAll("li.row")) r.setAttribute("aria-current", String(r.dataset.key === id));
  $("agent").hidden = false;
  showAgent(agentById(id));
  quillet.invoke("agent_viewing", { id }).catch(() => {});
  if (focus) $("agent-name").focus();
  const cached = await run("agent_turns_cached", { id }, $("chat-notice"));
  if (open === id && cached.ok) drawTurns(arr(cached.value));
  const kept = await run("agent_current_task", { id }, $("control-notice"));
  if (open === id && kept.ok) $("agent-task").textContent = taskText(kept.value);
  await Promise.all([loadStatus(id), loadTurns(id), loadLibrary(id), loadRoutines(id), code.load(id)]);
}

function showAgent(a) {
  $("agent-name").textContent = a ? str(a.name) || "Unnamed agent" : "";
  $("agent-meta").textContent = a ? [str(a.state), str(a.agent_email)].filter(Boolean).join(" · ") : "";
  $("set-name").value = a ? str(a.name) : "";
  $("set-mark").value = a && COLOUR.test(str(a.mark)) ? a.mark : "#9b7bff";
  $("set-brief").value = a ? str(a.brief) : "";
  for (const [id, , member] of SWITCHES) $("set-" + id).checked = !!(a && a[member] === true);
}

function taskText(task) {
  if (task === null || task === undefined) return "No job under way.";
  if (typeof task === "string") return task;
  const words = [str(task.title), str(task.goal), str(task.state) || str(task.status)].filter(Boolean);
  return words.length ? words.join(" · ") : "A job is under way.";
}

async function loadStatus(id) {
  const r = await run("agent_status", { id }, $("control-notice"));
  if (open !== id || !r.ok || !r.value) return;
  if (r.value.agent && r.value.agent.id === id) {
    const at = agents.findIndex((a) => a.id === id);
    if (at >= 0) agents[at] = r.value.agent;
    showAgent(r.value.agent);
  }
  $("agent-task").textContent = taskText(r.value.task);
  drawLogins(id, arr(r.value.logins).filter((l) => l && typeof l.site === "string" && l.site));
}

function drawLogins(id, logins) {
  fill($("logins"), logins.map((l) => {
    const li = row(l.site);
    const main = el("div", "loop-main");
    main.append(el("p", "agent-row-name", l.site));
    main.append(el("p", "loop-meta", str(l.last_used_at) ? "last used " + l.last_used_at : str(l.signed_in_at) ? "signed in " + l.signed_in_at : ""));
    const out = el("button", "act", "Sign out");
    out.type = "button";
    out.setAttribute("aria-label", "Sign out of " + l.site);
    out.addEventListener("click", async () => {
      const s = await run("agent_sign_out", { id, site: l.site }, $("logins-notice"));
      if (s.ok) await loadStatus(id);
    });
    li.append(main, out);
    return li;
  }));
  $("no-logins").hidden = logins.length > 0;
}
walkable($("logins"));

function showLive(view) {
  const url = view && typeof view.url === "string" && /^https?:\/\//.test(view.url) ? view.url : "";
  $("live").hidden = !url;
  $("live-link").textContent = url;
  if (url) $("live-link").href = url;
  else $("live-link").removeAttribute("href");
}

for (const [button, cmd] of [["pause", "agent_pause"], ["resume", "agent_resume"], ["stop", "agent_stop_job"],
                             ["control", "agent_take_control"], ["handback", "agent_hand_back"]]) {
  $(button).addEventListener("click", async () => {
    if (!open) return;
    const id = open;
    const r = await run(cmd, { id }, $("control-notice"));
    if (!r.ok) return;
    if (cmd === "agent_take_control") showLive(r.value);
    if (cmd === "agent_hand_back") showLive(null);
    await loadStatus(id);
  });
}

$("watch").addEventListener("click", async () => {
  if (!open) return;
  const r = await run("agent_watch_url", { id: open }, $("control-notice"));
  if (!r.ok) return;
  showLive(r.value);
  if (!$("live").hidden) $("live-link").focus();
  else showNotice($("control-notice"), "Nothing to watch right now: the agent isn't working in its browser.");
});

// The refreshed job arrives as "agent-changed".
$("refresh").addEventListener("click", async () => {
  if (open) await run("agent_refresh_task", { id: open }, $("control-notice"));
});

// ---- The chat ----

function pictureOf(image, li) {
  if (typeof image === "string" && PICTURE.test(image)) return addPicture(li, image);
  if (image && typeof image === "object" && typeof image.task === "string" && Number.isInteger(image.step) && image.step >= 0) {
    const id = open;
    quillet.invoke("agent_shot", { id, task: image.task, step: image.step }).then((url) => {
      if (typeof url === "string" && PICTURE.test(url)) addPicture(li, url);
    }).catch(() => {});
  }
}

function addPicture(li, url) {
  const img = el("img", "turn-picture");
  img.alt = "What the agent's browser showed";
  img.src = url;
  li.append(img);
}

function formCard(card, li) {
  const box = el("form", "form-card");
  const title = str(card.title) || str(card.text) || str(card.question) || "The agent asks for an answer";
  box.append(el("p", "form-title", title));
  if (card.state === "submitted") {
    box.append(el("p", "loop-meta", "Sent."));
    li.append(box);
    return;
  }
  const input = el("input");
  input.type = "text";
  input.setAttribute("aria-label", title);
  const go = el("button", "act", "Send answer");
  go.type = "submit";
  box.append(input, go);
  box.addEventListener("submit", async (e) => {
    e.preventDefault();
    await run("agent_form_submit", { id: open, formId: card.form_id, value: input.value }, $("chat-notice"));
  });
  li.append(box);
}

// An empty chat offers a hello: the agent answers with what it can do.
function hello() {
  const li = el("li", "agent-turn turn-empty");
  li.append(el("p", "empty", "No messages yet."));
  const b = el("button", "act", "Say hello");
  b.type = "button";
  b.addEventListener("click", async () => {
    if (!open) return;
    const id = open;
    b.disabled = true;
    const r = await run("agent_hello", { id }, $("chat-notice"));
    b.disabled = false;
    if (r.ok && open === id) drawTurns(arr(r.value));
  });
  li.append(b);
  return li;
}

function drawTurns(turns) {
  const log = $("turns");
  const shown = turns.filter((t) => t && typeof t === "object");
  if (!shown.length) {
    log.replaceChildren(hello());
    return;
  }
  log.replaceChildren(...shown.map((t) => {
    const mine = t.role === "user";
    const li = el("li", "agent-turn " + (mine ? "turn-mine" : "turn-agent") + (t.step === true ? " turn-step" : ""));
    if (typeof t.mark === "string") li.dataset.mark = t.mark;
    li.append(el("p", "turn-text", str(t.text)));
    if (t.image !== undefined && t.image !== null) pictureOf(t.image, li);
    if (t.card && typeof t.card === "object" && typeof t.card.form_id === "string") formCard(t.card, li);
    const chips = arr(t.chips).filter((c) => c && typeof c.label === "string" && typeof c.value === "string");
    if (chips.length) {
      const box = el("div", "actions");
      for (const c of chips) {
        const b = el("button", "act", c.label);
        b.type = "button";
        b.addEventListener("click", () => send(c.value));
        box.append(b);
      }
      li.append(box);
    }
    return li;
  }));
}

async function loadTurns(id) {
  const r = await run("agent_turns", { id }, $("chat-notice"));
  if (open === id && r.ok) drawTurns(arr(r.value));
}

async function send(text) {
  if (!open) return;
  const id = open;
  $("send-go").disabled = true;
  const r = await run("agent_send", { id, text }, $("chat-notice"));
  $("send-go").disabled = false;
  if (r.ok && open === id) {
    $("send-text").value = "";
    drawTurns(arr(r.value));
  }
}

$("send").addEventListener("submit", (e) => {
  e.preventDefault();
  if ($("send-text").value.trim()) send($("send-text").value);
});

// ---- The Library ----

async function loadLibrary(id) {
  const r = await run("agent_library", { id }, $("library-notice"));
  if (open !== id) return;
  const items = r.ok ? arr(r.value).filter((i) => i && typeof i.id === "string") : [];
  fill($("items"), items.map((item) => {
    const li = row(item.id);
    const main = el("div", "loop-main");
    main.append(el("p", "agent-row-name", str(item.name) || str(item.url) || item.id));
    const about = typeof item.about === "string" ? item.about : "";
    main.append(el("p", "loop-meta", [str(item.kind), str(item.mime), about].filter(Boolean).join(" · ")));
    li.append(main);
    const acts = el("div", "actions");
    const add = (label, fn) => {
      const b = el("button", "act", label);
      b.type = "button";
      b.setAttribute("aria-label", label + ": " + (str(item.name) || item.id));
      b.addEventListener("click", fn);
      acts.append(b);
    };
    if (item.kind === "file" && str(item.mime).startsWith("image/") && !str(item.mime).includes("svg"))
      add("Show", async () => {
        const p = await run("agent_library_file", { id, item: item.id }, $("library-notice"));
        if (p.ok && typeof p.value === "string" && PICTURE.test(p.value)) {
          $("item-picture").src = p.value;
          $("item-picture").alt = str(item.name);
          $("item-picture").hidden = false;
        }
      });
    if (item.kind === "file")
      add("Save and show in folder", async () => {
        const s = await run("agent_library_save", { id, item: item.id, name: str(item.name) }, $("library-notice"));
        if (s.ok) $("library-status").textContent = "Saved as " + str(s.value);
      });
    add("Remove", async () => {
      const d = await run("agent_library_remove", { id, item: item.id }, $("library-notice"));
      if (d.ok) await loadLibrary(id);
    });
    li.append(acts);
    return li;
  }));
  $("no-items").hidden = items.length > 0;
}
walkable($("items"));

$("add-file").addEventListener("submit", async (e) => {
  e.preventDefault();
  if (!open) return;
  const id = open;
  const r = await run("agent_library_add_path", { id, path: $("file-path").value.trim() }, $("library-notice"));
  if (r.ok) {
    $("file-path").value = "";
    await loadLibrary(id);
  }
});

$("add-upload").addEventListener("submit", async (e) => {
  e.preventDefault();
  const file = $("file-pick").files && $("file-pick").files[0];
  if (!open) return;
  if (!file) return showNotice($("library-notice"), "Choose a file first.");
  // The Library takes files up to 15 MB; a bigger one is not read at all.
  if (file.size > 15 * 1048576) return showNotice($("library-notice"), "Files up to 15 MB.");
  const id = open;
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const r = await run("agent_library_add_file", { id, name: file.name, bytesB64: btoa(text) }, $("library-notice"));
  if (r.ok) {
    $("file-pick").value = "";
    $("library-status").textContent = "Uploaded " + file.name;
    await loadLibrary(id);
  }
});

$("add-text").addEventListener("submit", async (e) => {
  e.preventDefault();
  if (!open) return;
  const id = open;
  const args = { id, kind: $("text-kind").value, name: $("text-name").value, value: $("text-value").value };
  const r = await run("agent_library_add_text", args, $("library-notice"));
  if (r.ok) {
    $("text-name").value = $("text-value").value = "";
    await loadLibrary(id);
  }
});

// ---- Settings and routines ----

$("settings").addEventListener("submit", async (e) => {
  e.preventDefault();
  if (!open) return;
  const id = open;
  const args = { id, name: $("set-name").value, mark: $("set-mark").value, brief: $("set-brief").value };
  for (const [sw, key] of SWITCHES) args[key] = $("set-" + sw).checked;
  const r = await run("agent_update", args, $("settings-notice"));
  if (!r.ok) return;
  showNotice($("settings-notice"), "");
  await loadAgents();
  if (r.value && r.value.id === id) showAgent(r.value);
});

async function loadRoutines(id) {
  const r = await run("agent_routines", { id }, $("routines-notice"));
  if (open !== id) return;
  const list = r.ok ? arr(r.value).filter((x) => x && typeof x.id === "string") : [];
  fill($("routines"), list.map((x) => {
    const li = row(x.id);
    const main = el("div", "loop-main");
    main.append(el("p", "agent-row-name", str(x.label)));
    main.append(el("p", "routine-goal", str(x.goal)));
    main.append(el("p", "loop-meta", [str(x.every), str(x.next_run_at) ? "next " + x.next_run_at : ""].filter(Boolean).join(" · ")));
    const on = el("label", "routine-on");
    const box = el("input");
    box.type = "checkbox";
    box.checked = x.enabled === true;
    box.addEventListener("change", async () => {
      const s = await run("agent_routine_set", { id, routineId: x.id, enabled: box.checked }, $("routines-notice"));
      if (!s.ok) box.checked = !box.checked;
    });
    on.append(box, " On");
    const del = el("button", "act", "Delete");
    del.type = "button";
    del.setAttribute("aria-label", "Delete routine: " + str(x.label));
    del.addEventListener("click", async () => {
      const d = await run("agent_routine_delete", { id, routineId: x.id }, $("routines-notice"));
      if (d.ok) await loadRoutines(id);
    });
    li.append(main, on, del);
    return li;
  }));
  $("no-routines").hidden = list.length > 0;
}
walkable($("routines"));

// ---- Events ----

quillet.listen("agent-turns-changed", async (id) => {
  if (typeof id !== "string" || id !== open) return;
  const r = await run("agent_turns_cached", { id }, $("chat-notice"));
  if (open === id && r.ok) drawTurns(arr(r.value));
});

quillet.listen("agent-changed", (p) => {
  if (p && typeof p === "object" && p.id === open) $("agent-task").textContent = taskText(p.task);
});

quillet.listen("agent-unread", () => loadUnread());

quillet.listen("open-agent", async (id) => {
  if (typeof id !== "string") return;
  if (!agentById(id)) await loadAgents();
  await openAgent(id, true);
});

window.addEventListener("pagehide", () => {
  quillet.invoke("agent_viewing", {}).catch(() => {});
});

// ---- The agents' browser ----

async function loadBrowser() {
  const draw = (list, none, items) => {
    const names = arr(items).map((x) => (typeof x === "string" ? x : x && (str(x.email) || str(x.name) || str(x.site) || str(x.url)))).filter(Boolean);
    list.replaceChildren(...names.map((n) => el("li", null, n)));
    none.hidden = names.length > 0;
  };
  const [google, sites] = await Promise.all([run("agent_google_accounts", {}, $("browser-notice")), run("agent_connected_sites", {}, $("browser-notice"))]);
  if (google.ok) draw($("google-accounts"), $("no-google"), google.value);
  if (sites.ok) draw($("sites"), $("no-sites"), sites.value);
}

await quillet.ready;
await loadAgents();
loadBrowser();
const wanted = new URLSearchParams(location.search).get("agent");
if (wanted) await openAgent(wanted, true);
else $("agents-title").focus();
