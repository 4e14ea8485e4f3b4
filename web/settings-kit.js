// The control builders the Settings sections share: a read that tells an
// absent command from a failure, the status line under a control and what
// it says, switches, choices, actions, read-only lines, and the small parts
// (text of a value, a titled box, a button). The sections import from here;
// nothing here imports a section.
import { el, errorText, isAbsent } from "./lists.js";

let fieldCount = 0;
export const fieldId = () => "setting-" + ++fieldCount;

export function statusLine() {
  const p = el("p", "setting-status");
  p.setAttribute("role", "status");
  return p;
}

// Who hears what a status line is told (see `hearSaid`).
const hearers = new WeakMap();

// `hear(node)` runs after each thing `node` is told from now on.
export function hearSaid(node, hear) {
  hearers.set(node, hear);
}

export function problem(node, e) {
  node.textContent = errorText(e);
  node.classList.add("error");
  hearers.get(node)?.(node);
}

export function said(node, text) {
  node.textContent = text || "";
  node.classList.remove("error");
  hearers.get(node)?.(node);
}

// Each control builder answers a node, or null when its command is absent.
// A read that fails otherwise shows the control with the failure beside it.
export async function read(cmd, args) {
  try {
    return { value: await quillet.invoke(cmd, args) };
  } catch (e) {
    if (isAbsent(e)) return null;
    return { error: e };
  }
}

// A labelled checkbox that sends its new state with `send(on)`; a refusal
// puts it back and says why. `send` may answer the state now in force.
export function switchFor(label, on, send, setting) {
  const id = fieldId();
  const wrap = el("div", "setting setting-toggle");
  const box = el("input");
  box.type = "checkbox";
  box.id = id;
  if (setting) box.dataset.setting = setting;
  box.checked = on;
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const status = statusLine();
  box.addEventListener("change", async () => {
    const want = box.checked;
    try {
      const r = await send(want);
      if (typeof r === "boolean") box.checked = r;
      said(status, "");
    } catch (e) {
      box.checked = !want;
      problem(status, e);
    }
  });
  wrap.append(box, lab, status);
  return { wrap, status };
}

// `pick` takes the switch out of a larger reply.
export async function toggle(label, getCmd, setCmd, key = "on", pick = (v) => v) {
  const got = await read(getCmd);
  if (!got) return null;
  const { wrap, status } = switchFor(label, !got.error && pick(got.value) === true, (on) => quillet.invoke(setCmd, { [key]: on }), getCmd);
  if (got.error) problem(status, got.error);
  return wrap;
}

// One of a few named values. `options` is [value, label] pairs; `pick`
// finds the option a stored value stands for, `other` names a stored value
// that is none of them (by default the value itself), and `send` gives what
// is saved for an option.
export async function choice(label, getCmd, setCmd, key, options, { pick = (v) => v, other = (v) => v, send = (v) => v } = {}) {
  const got = await read(getCmd);
  if (!got) return null;
  const id = fieldId();
  const wrap = el("div", "setting setting-choice");
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const select = el("select");
  select.id = id;
  select.dataset.setting = getCmd;
  for (const [value, text] of options) {
    const o = el("option", null, text);
    o.value = value;
    select.append(o);
  }
  if (typeof got.value === "string") {
    const picked = pick(got.value);
    if (!options.some(([v]) => v === picked)) {
      const o = el("option", null, other(got.value));
      o.value = picked === got.value ? got.value : "";
      o.disabled = o.value === "";
      select.append(o);
      select.value = o.value;
    } else select.value = picked;
  }
  const status = statusLine();
  if (got.error) problem(status, got.error);
  let last = select.value;
  select.addEventListener("change", async () => {
    try {
      await quillet.invoke(setCmd, { [key]: send(select.value) });
      last = select.value;
      said(status, "Saved.");
    } catch (e) {
      select.value = last;
      problem(status, e);
    }
  });
  wrap.append(lab, select, status);
  return wrap;
}

// A button that runs a command and says what came back.
export async function action(label, cmd, describe, args) {
  const b = el("button", "act", label);
  b.type = "button";
  const status = statusLine();
  const wrap = el("div", "setting setting-action");
  b.addEventListener("click", async () => {
    b.disabled = true;
    said(status, "Working…");
    try {
      said(status, await describe(await quillet.invoke(cmd, args)));
    } catch (e) {
      if (isAbsent(e)) wrap.remove();
      else problem(status, e);
    }
    b.disabled = false;
  });
  wrap.append(b, status);
  return wrap;
}

// A line read from the core; null when the command is absent.
export async function info(cmd, render, args) {
  const got = await read(cmd, args);
  if (!got) return null;
  const wrap = el("div", "setting setting-info");
  if (got.error) {
    const p = el("p", "error", errorText(got.error));
    wrap.append(p);
  } else wrap.append(...[].concat(render(got.value)).filter(Boolean));
  return wrap;
}

export const plural = (n, one, many) => (n === 1 ? "1 " + one : n + " " + many);

export const str = (v) => (typeof v === "string" ? v : "");

// A titled part of a section.
export function box(cls, title) {
  const b = el("div", "setting setting-info " + cls);
  b.append(el("h3", "setting-sub", title));
  return b;
}

// `name` is what a screen reader says when the label alone is not enough.
export function button(label, onClick, name) {
  const b = el("button", "act", label);
  b.type = "button";
  if (name) b.setAttribute("aria-label", name);
  b.addEventListener("click", onClick);
  return b;
}
