// The banner that says a newer Quillet is downloaded and verified: shown in
// Today and in Settings once an archive is ready (at start when one already
// is, or on "update-ready"); its button asks the core to show the archive.
import { el, errorText } from "./lists.js";

const boxes = () => document.querySelectorAll("[data-update-banner]");

function fill(status) {
  for (const box of boxes()) {
    if (!status || typeof status.ready !== "string") {
      box.hidden = true;
      continue;
    }
    const text = el("p", "update-banner-text", `Quillet ${status.ready} is downloaded and its signature checked.`);
    const go = el("button", "act", "Show the update");
    go.type = "button";
    const said = el("p", "setting-status");
    said.setAttribute("role", "status");
    go.addEventListener("click", async () => {
      go.disabled = true;
      try {
        await quillet.invoke("restart_to_update");
        said.textContent = "The folder with the new version is open; build it as the README says.";
      } catch (e) {
        said.textContent = errorText(e);
      }
      go.disabled = false;
    });
    box.replaceChildren(text, go, said);
    box.hidden = false;
  }
}

export function watchUpdates() {
  quillet.listen("update-ready", fill);
  quillet
    .invoke("update_status")
    .then((s) => s && s.ready && fill(s))
    .catch(() => {});
}
