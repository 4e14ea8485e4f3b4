// The words the pages show for the program's own names of things: the
// background jobs by what they do, their states, where a ready item came
// from, the mail categories, what an episode was and how a session stands,
// and counts that agree with their number. A name the tables do not know
// is shown as a word ("follow_up" reads "Follow up"), never as code.

const JOBS = {
  situation: "Reading what you are working on",
  extract_session: "Finding loops in a session",
  structure_event: "Sorting what was captured",
  embed_event: "Indexing what was captured for search",
  resolve_tasks: "Closing loops a conversation settled",
  extract_conversation: "Finding loops in a conversation",
  hype_conversation: "Noting the highlights of a conversation",
  world_digest: "Learning from a conversation",
  classify_dismissal: "Learning from a dismissed loop",
  audit_resolution: "Checking a loop that was closed",
  classify_mail: "Sorting mail",
  resolve_mail: "Closing mail that was answered",
  summarise_meeting: "Summarising a meeting",
  resolve_tasks_for_person: "Closing loops with a person",
  build_episodes: "Sorting your day into episodes",
  refresh_profile: "Updating what Nimbo knows about you",
  reconcile_world: "Tidying what Nimbo knows",
  learn_procedures: "Learning how you do things",
  refresh_portrait: "Updating a person's portrait",
};

const JOB_STATES = { queued: "Waiting", pending: "Waiting", running: "Running", done: "Done", failed: "Failed" };

const SOURCES = {
  calendar: "Calendar", gmail: "Gmail", mail: "Mail", meet: "Meet", edits: "Edits", loop: "Loop", loops: "Loops",
  slack: "Slack", whatsapp: "WhatsApp", imessage: "iMessage", teams: "Teams", zoom: "Zoom", x: "X",
};

const MAIL = {
  action: "Needs action", fyi: "For your information", ask: "Asks you", security: "Security", billing: "Billing",
  delivery: "Delivery", event: "Event", work: "Work",
};

const ACTIVITIES = { work: "Work", comms: "Messages", meeting: "Meeting", leisure: "Leisure", admin: "Admin", other: "Other" };

const SESSIONS = { writing: "Writing", closed: "Closed", ended: "Ended", active: "Going on", open: "Going on", assisted: "Helped by Nimbo" };

// "follow_up" → "Follow up"; empty for anything that is not a name.
export function word(raw) {
  if (typeof raw !== "string") return "";
  const t = raw.replace(/[_-]+/g, " ").trim();
  return t ? t[0].toUpperCase() + t.slice(1) : "";
}

const from = (table) => (raw) => (typeof raw === "string" && Object.hasOwn(table, raw.toLowerCase()) ? table[raw.toLowerCase()] : word(raw));

export const jobKind = from(JOBS);
export const jobState = from(JOB_STATES);
export const sourceWord = from(SOURCES);
export const mailCategory = from(MAIL);
export const activityWord = from(ACTIVITIES);
export const sessionState = from(SESSIONS);

// What the privacy guard is doing, as one sentence. `why` is the guard's
// reason ("manual: user-triggered", as its "guard-state" event gives it)
// or a blind event ({trigger_type, detail}); `on` whether reading windows
// is switched on. A private app's name is the one detail worth showing.
export function guardSentence(state, why, on) {
  if (state === "active") return "Nimbo is watching.";
  if (state === "paused") return "Nimbo is paused: it reads nothing until you resume it.";
  if (state === "off") {
    // Switched on and still off: the windows of this desktop cannot be read.
    if (on === true) return "Nimbo is off: it cannot read the windows of this desktop.";
    if (on === false) return "Nimbo is off: turn on “Let Nimbo read your windows” to start it.";
    return "Nimbo is off.";
  }
  if (state !== "blinded") return typeof state === "string" && state ? "Nimbo is " + word(state).toLowerCase() + "." : "";
  let trigger = "";
  let detail = "";
  if (typeof why === "string") {
    const at = why.indexOf(": ");
    trigger = at < 0 ? why : why.slice(0, at);
    detail = at < 0 ? "" : why.slice(at + 2);
  } else if (why && typeof why === "object") {
    trigger = typeof why.trigger_type === "string" ? why.trigger_type : "";
    detail = typeof why.detail === "string" ? why.detail : "";
  }
  if (trigger === "manual") return "Nimbo is looking away, as you asked: it reads again once a window that isn't private has been in front for a moment.";
  if (trigger === "protected_app" && detail) return "Nimbo is looking away: " + detail + " is private, so nothing is read there.";
  if (trigger === "file_pattern") return "Nimbo is looking away: the window in front names a private file.";
  if (trigger === "banking_site") return "Nimbo is looking away from a banking site.";
  if (trigger === "crypto_site") return "Nimbo is looking away from a crypto site.";
  return "Nimbo is looking away from a private window.";
}

// "1 episode", "2 episodes"; nothing for what is not a count.
export function count(n, one, many) {
  if (!Number.isInteger(n) || n < 0) return "";
  return n === 1 ? "1 " + one : n + " " + many;
}
