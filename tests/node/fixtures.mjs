// What the page tests share: the folder their pictures go to
// (QUILLET_SCREENS, or one under the system's temporary folder) and a mail
// item as list_mail_items answers it.
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";

export const screens = process.env.QUILLET_SCREENS || path.join(os.tmpdir(), "quillet-screens");
mkdirSync(screens, { recursive: true });

export function mail(id, state, extra = {}) {
  return {
    id, from_person: true, app_name: "Thunderbird", account_id: null, category: "ask", sender: "Ann Lee",
    summary: "Ann asks for the Q2 figures", raw_excerpt: "Could you send the Q2 figures?", created_at: Date.now() - 3600000,
    seen_at: null, state, remind_at: null, resolved_at: null, resolved_reason: null, promoted_task_id: null,
    event_ts: null, site: null, ...extra,
  };
}
