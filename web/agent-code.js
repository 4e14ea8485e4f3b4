// An agent's Code tab: the coding jobs the back end knows for it, each with
// its task, state, branch and the loop it serves, and push, stop and
// discard. Before a push the job's starting commits are checked: when
// GitHub lacks some, the user chooses to upload them too. Every text from
// the back end or a job goes in as text.
import { el, fill, row, walkable } from "./lists.js";

const str = (v) => (typeof v === "string" ? v : "");
const WEB = /^https?:\/\//;
const FINISHED = new Set(["pushed", "discarded"]);

export function codeJobs(answer) {
  const list = Array.isArray(answer) ? answer : answer && Array.isArray(answer.jobs) ? answer.jobs : [];
  return list.filter((j) => j && typeof j === "object" && (str(j.job_id) || str(j.id)));
}

const jobId = (j) => str(j.job_id) || str(j.id);

// `run` calls a command and shows its refusal on the given notice.
export function codeTab(nodes, run) {
  const { list, none, status, notice } = nodes;
  let agent = null;
  walkable(list);

  const say = (text) => {
    status.textContent = text;
  };
  const call = (cmd, args) => run(cmd, args, notice);
  const act = (label, name, onClick) => {
    const b = el("button", "act", label);
    b.type = "button";
    b.setAttribute("aria-label", name);
    b.addEventListener("click", async () => {
      b.disabled = true;
      try {
        await onClick();
      } finally {
        b.disabled = false;
      }
    });
    return b;
  };

  async function action(id, j, what, done) {
    const r = await call("agent_code_action", { id, jobId: jobId(j), action: what });
    say(r.ok ? done : "");
    if (r.ok) await load(id);
  }

  // A job that is on this computer may have started from commits GitHub
  // does not hold; pushing it alone would fail, so the user picks.
  async function push(id, j, li) {
    let check = null;
    try {
      check = await quillet.invoke("coding_push_check", { jobId: jobId(j) });
    } catch {
      check = null; // not a job of this computer: the back end pushes it
    }
    const missing = check && Number.isInteger(check.unpublished) ? check.unpublished : 0;
    if (missing <= 0) return action(id, j, "push", "Asked to push the change.");
    const base = str(check.base) || "The branch this started from";
    const ask = el("div", "code-ask");
    ask.append(el("p", null, base + " has " + (missing === 1 ? "1 commit" : missing + " commits") + " that GitHub doesn't have yet. Upload them too?"));
    const upload = act("Upload and push", "Upload " + base + " and push", async () => {
      const up = await call("coding_publish_base", { jobId: jobId(j) });
      if (!up.ok) return;
      ask.remove();
      await action(id, j, "push", "Uploaded " + base + " and asked to push the change.");
    });
    const cancel = act("Not now", "Don't push yet", async () => {
      ask.remove();
      say("Nothing was pushed.");
    });
    ask.append(upload, cancel);
    li.querySelector(".code-ask")?.remove();
    li.append(ask);
    upload.focus();
  }

  function jobRow(id, j) {
    const li = row(jobId(j));
    const main = el("div", "loop-main");
    const task = str(j.task) || str(j.title) || "A coding job";
    main.append(el("p", "agent-row-name", task.split("\n")[0]));
    const state = str(j.state) || str(j.status);
    main.append(el("p", "loop-meta", [state, str(j.branch), str(j.repo) || str(j.folder), j.cloud === true ? "in the cloud" : ""].filter(Boolean).join(" · ")));
    const forLoop = el("p", "loop-work");
    forLoop.hidden = true;
    main.append(forLoop);
    call("coding_job_loop", { jobId: jobId(j) }).then((r) => {
      if (r.ok && r.value && typeof r.value.title === "string" && r.value.title) {
        forLoop.textContent = "For the loop: " + r.value.title;
        forLoop.hidden = false;
      }
    });
    li.append(main);
    const acts = el("div", "actions");
    const link = str(j.pr_url) || str(j.url);
    if (WEB.test(link))
      acts.append(act("Open", "Open " + task.split("\n")[0] + " on the web", async () => {
        await call("coding_open_url", { url: link });
      }));
    if (!FINISHED.has(state)) {
      const short = task.split("\n")[0];
      acts.append(
        act("Push", "Push: " + short, () => push(id, j, li)),
        act("Stop", "Stop: " + short, () => action(id, j, "stop", "Asked to stop the job.")),
        act("Discard", "Discard: " + short, () => action(id, j, "discard", "Asked to throw the change away.")),
      );
    }
    li.append(acts);
    return li;
  }

  async function load(id) {
    agent = id;
    const r = await call("agent_code", { id });
    if (agent !== id) return;
    const jobs = r.ok ? codeJobs(r.value) : [];
    fill(list, jobs.map((j) => jobRow(id, j)));
    none.hidden = jobs.length > 0 || !r.ok;
  }

  return { load };
}
