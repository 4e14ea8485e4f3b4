// The main window's word on a desktop without a tray: the shell says so
// once ("tray-state" with shown false) since a closed window then leaves
// Quillet reading with nothing on screen, and the notice says how to quit.
// A tray that comes later ("tray-state" with shown true) takes it away.
import { el, errorText } from "./lists.js";

export const NO_TRAY =
  "This desktop has no tray, so Quillet has no icon there. Closing this window leaves Nimbo reading with nothing on " +
  "screen; start Quillet again to bring the window back. To quit, press Ctrl+Q in this window or Quit Quillet here.";

export function watchTray(box) {
  quillet.listen("tray-state", (state) => {
    if (!state || typeof state.shown !== "boolean") return;
    if (state.shown) {
      box.hidden = true;
      box.replaceChildren();
      return;
    }
    const quit = el("button", "act", "Quit Quillet");
    quit.type = "button";
    const later = el("button", "act", "Got it");
    later.type = "button";
    const said = el("p", "setting-status");
    said.setAttribute("role", "status");
    quit.addEventListener("click", async () => {
      quit.disabled = true;
      try {
        await quillet.invoke("quit_app");
      } catch (e) {
        said.textContent = errorText(e);
        quit.disabled = false;
      }
    });
    later.addEventListener("click", () => {
      box.hidden = true;
      box.replaceChildren();
    });
    box.replaceChildren(el("p", "update-banner-text", NO_TRAY), quit, " ", later, said);
    box.hidden = false;
  });
}
