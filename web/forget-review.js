// The review before forgetting one thing the memory holds (a person, a
// thing Nimbo knows about, a workstream, ...): what would be removed, what
// would be kept but no longer linked, and what stays, read with
// forget_preview; the forget itself (forget_apply) runs only when the user
// confirms. Cancel and Escape remove nothing. Names and lines from the
// memory go in as text.
import { el, holdFocus, showNotice, errorText } from "./lists.js";

const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);

// Only what the forget touches is listed: a kind with nothing of theirs in
// it says nothing to the user, and the whole list would bury what does.
function group(title, groups) {
  const listed = arr(groups).filter((g) => g && typeof g.label === "string");
  if (!listed.length) return [];
  const totalOf = (g) => (Number.isFinite(g.total) ? g.total : arr(g.items).length);
  const itemsOf = (g) => arr(g.items).filter((i) => typeof i === "string");
  const shown = listed.filter((g) => totalOf(g) > 0 || itemsOf(g).length > 0);
  const out = [el("h3", "forget-group", title)];
  const ul = el("ul", "forget-list");
  if (!shown.length) ul.append(el("li", "forget-none", "Nothing"));
  for (const g of shown) {
    const li = el("li");
    const total = totalOf(g);
    li.append(el("span", "forget-label", `${g.label} (${total})`));
    const items = itemsOf(g);
    if (items.length) {
      const inner = el("ul", "forget-items");
      inner.append(...items.map((i) => el("li", null, i)));
      li.append(inner);
    }
    ul.append(li);
  }
  out.push(ul);
  return out;
}

function dialogBox() {
  const box = el("div", "forget-backdrop");
  box.id = "forget-review";
  box.hidden = true;
  const inner = el("div", "forget-box");
  inner.setAttribute("role", "dialog");
  inner.setAttribute("aria-modal", "true");
  inner.setAttribute("aria-labelledby", "forget-review-title");
  inner.setAttribute("aria-describedby", "forget-review-lead");
  const title = el("h2");
  title.id = "forget-review-title";
  const lead = el("p", null, "Nothing is forgotten until you confirm. This cannot be undone.");
  lead.id = "forget-review-lead";
  const groups = el("div");
  groups.id = "forget-review-groups";
  const notice = el("p", "notice");
  notice.id = "forget-review-notice";
  notice.setAttribute("role", "alert");
  notice.hidden = true;
  const actions = el("div", "forget-actions");
  const cancel = el("button", null, "Cancel");
  cancel.type = "button";
  cancel.id = "forget-review-cancel";
  const confirm = el("button", "danger", "Forget");
  confirm.type = "button";
  confirm.id = "forget-review-confirm";
  actions.append(cancel, confirm);
  inner.append(title, lead, groups, notice, actions);
  box.append(inner);
  return { box, title, groups, notice, cancel, confirm };
}

// Adds the review to the page (hidden until `show`). `forgotten(report,
// opener)` runs once a forget went through (by default the focus goes back
// where it was); `failed(text)` hears a preview that could not be read (by
// default the review says it, with nothing to confirm).
export function forgetReview({ forgotten = null, failed = null } = {}) {
  const d = dialogBox();
  document.body.append(d.box);
  let open = null; // { kind, id, opener } while the review is up
  let asked = 0; // the newest request: a preview that comes back after a newer one is dropped

  const back = (opener) => {
    if (opener && opener.isConnected) opener.focus();
  };
  function close() {
    const opener = open && open.opener;
    open = null;
    asked++;
    d.box.hidden = true;
    back(opener);
  }
  function present(kind, id, name, opener) {
    open = { kind, id, opener };
    d.title.textContent = `Forget ${name}?`;
    d.box.hidden = false;
    d.cancel.focus();
  }

  // Opens the review of (kind, id); `name` titles it when the preview has
  // no title of its own.
  async function show(kind, id, { name = "", opener = document.activeElement } = {}) {
    const n = ++asked;
    // A review already up keeps the place the focus goes back to.
    const from = open ? open.opener : opener;
    let report;
    try {
      report = await quillet.invoke("forget_preview", { kind, id });
    } catch (e) {
      if (n !== asked) return false;
      if (failed) {
        failed(errorText(e));
        return false;
      }
      d.groups.replaceChildren();
      showNotice(d.notice, errorText(e));
      d.confirm.hidden = true;
      d.confirm.disabled = true;
      present(kind, id, name, from);
      return false;
    }
    if (n !== asked) return false;
    d.groups.replaceChildren(
      ...group("Removed", report && report.removes),
      ...group("Kept, no longer linked to them", report && report.unlinks),
      ...group("Kept as it is", report && report.stays),
    );
    showNotice(d.notice, "");
    d.confirm.hidden = false;
    d.confirm.disabled = false;
    present(kind, id, str(report && report.title) || name, from);
    return true;
  }

  async function confirm() {
    const asking = open;
    if (!asking) return;
    d.confirm.disabled = true;
    let report;
    try {
      report = await quillet.invoke("forget_apply", { kind: asking.kind, id: asking.id });
    } catch (e) {
      if (open === asking) {
        showNotice(d.notice, errorText(e));
        d.confirm.disabled = false;
      }
      return;
    }
    d.confirm.disabled = false;
    if (open === asking) {
      open = null;
      d.box.hidden = true;
    }
    if (forgotten) forgotten(report, asking.opener);
    else back(asking.opener);
  }

  d.cancel.addEventListener("click", close);
  d.confirm.addEventListener("click", confirm);
  holdFocus(d.box, close);
  return { show, close, isOpen: () => open !== null };
}

// Shows the review of each forget asked for by voice ("forget-request",
// {kind, id, title}) in `review`: the voice tool brings the main window up
// and says the review is on screen, whichever page that window shows.
export function reviewForgetRequests(review) {
  quillet.listen("forget-request", (p) => {
    if (!p || typeof p.kind !== "string" || !p.kind || typeof p.id !== "string" || !p.id) return;
    review.show(p.kind, p.id, { name: typeof p.title === "string" ? p.title : "" });
  });
}
