// What the floating panels share: their height handed to the shell, a
// move that the window manager carries out and that is remembered once it
// ends, and the "Put back" button that forgets the remembered spot.

// Sends the node's height (plus `extra` points around it) to `command`
// whenever it changes, so the window fits what the page shows. A hidden
// node sends nothing. Returns a function that sends the height again even
// when it has not changed: the shell sets a panel's default size each time
// it presents it with new contents.
export function followHeight(node, command, extra = 0) {
  let last = 0;
  const send = (always) => {
    const shown = node.getBoundingClientRect().height;
    if (shown <= 0) {
      last = 0;
      return;
    }
    const height = Math.ceil(shown + extra);
    if (height === last && !always) return;
    last = height;
    quillet.invoke(command, { height }).catch(() => {});
  };
  new ResizeObserver(() => send(false)).observe(node);
  return () => send(true);
}

// A press on `handle` (outside its buttons) hands the move to the window
// manager. The window manager holds the pointer while it moves the window,
// so the first pointer event the page sees afterwards means the move is
// over: the spot is remembered then. `moved` runs once it is.
export function draggable(handle, moved = () => {}) {
  let drag = null;
  handle.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || e.target.closest("button, a, input, textarea, select, summary")) return;
    e.preventDefault();
    drag = quillet.invoke("start_window_drag").then(() => true, () => false);
  });
  const ended = (e) => {
    if (!drag || (e.type === "pointermove" && e.buttons !== 0)) return;
    const started = drag;
    drag = null;
    started.then((ok) => {
      if (ok) quillet.invoke("remember_window_spot").then(() => moved(), () => {});
    });
  };
  // Caught on the way down: pointerenter does not bubble.
  for (const type of ["pointerup", "pointermove", "pointerenter"]) window.addEventListener(type, ended, true);
}

// The "Put back" button: shown while a spot is remembered for `label`,
// it forgets the spot and the shell puts the panel at its default place.
// Returns the function that shows or hides it.
export function putBack(button, label) {
  const show = (moved) => {
    button.hidden = !moved;
  };
  quillet.invoke("window_moved", { label }).then((m) => show(m === true), () => {});
  button.addEventListener("click", () => {
    quillet.invoke("reset_window_spot").then(() => show(false), () => {});
  });
  return show;
}

// Escape runs `close`, unless something inside the page took it first.
export function closeOnEscape(close) {
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || e.isComposing || e.defaultPrevented) return;
    e.preventDefault();
    close();
  });
}

// A polite live region that is always in the page: a screen reader hears
// what `say` puts in it. Text that appears inside a panel that was hidden
// is not read out, so the panels say their news here.
export function announcer() {
  const region = document.createElement("p");
  region.className = "visually-hidden";
  region.setAttribute("role", "status");
  region.setAttribute("aria-live", "polite");
  document.body.append(region);
  let last = "";
  return (text) => {
    const t = typeof text === "string" ? text.trim() : "";
    if (!t || t === last) return;
    last = t;
    region.textContent = t;
  };
}
