#!/usr/bin/env node
// A stand-in browser for sign-in tests: opens the one address it is given
// and follows redirects (the authorization server's approval back to the
// program's loopback listener), as a person's browser would. With
// TEST_BROWSER_LOG set, appends each address it visits to that file. With
// TEST_BROWSER_STATE set, the reply that hands a code back carries that
// state instead, as a reply to another sign-in would.
import { appendFileSync } from "node:fs";

let url = process.argv[2];
for (let hop = 0; url && hop < 6; ++hop) {
  const at = new URL(url);
  if (process.env.TEST_BROWSER_STATE && at.searchParams.has("code") && at.searchParams.has("state")) {
    at.searchParams.set("state", process.env.TEST_BROWSER_STATE);
    url = at.href;
  }
  if (process.env.TEST_BROWSER_LOG) appendFileSync(process.env.TEST_BROWSER_LOG, url + "\n");
  const res = await fetch(url, { redirect: "manual" });
  const next = res.headers.get("location");
  await res.text();
  url = next ? new URL(next, url).href : null;
}
