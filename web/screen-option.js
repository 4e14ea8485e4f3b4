// The chat's "Look at my screen" option: while it is on, each question is
// sent with what the window in front shows, and the line under the field
// says which window that is now. The app name and title go in as text.
export function screenOption(toggle, line) {
  let on = false;
  const draw = () => {
    toggle.setAttribute("aria-pressed", String(on));
    line.hidden = !on;
  };
  const preview = async () => {
    let source = null;
    try {
      source = await quillet.invoke("screen_now");
    } catch {
      source = null;
    }
    if (!on) return;
    const app = source && typeof source.app === "string" ? source.app : "";
    const title = source && typeof source.title === "string" ? source.title : "";
    if (app && source.private === true) line.textContent = app + " is private, so nothing is read there.";
    else line.textContent = app ? "Nimbo will look at " + app + (title ? ": " + title : "") + "." : "Nimbo will look at the window in front when you ask.";
  };
  toggle.addEventListener("click", () => {
    on = !on;
    draw();
    if (on) preview();
  });
  draw();
  return { on: () => on, refresh: () => on && preview() };
}
