#pragma once
// The base addresses of every outside service, in one table, so a test can
// point them all at a loopback server. Each is written without a trailing
// "/"; callers append their paths.
#include <string>
#include <string_view>

#include "core/result.h"

namespace endpoints {

struct Table {
  // The maker's back end when NIMBO_PROXY_URL is not set.
  std::string backend = "https://api.quillet.app";
  std::string openai = "https://api.openai.com";
  std::string openai_socket = "wss://api.openai.com";
  std::string deepgram = "https://api.deepgram.com";
  std::string deepgram_socket = "wss://api.deepgram.com";
  // Google: the consent page's host, the token and revocation host, the
  // REST API hosts, and the Gmail web client linked from mail events.
  std::string google_accounts = "https://accounts.google.com";
  std::string google_oauth = "https://oauth2.googleapis.com";
  std::string google_api = "https://www.googleapis.com";
  std::string google_gmail_api = "https://gmail.googleapis.com";
  std::string google_people_api = "https://people.googleapis.com";
  std::string gmail_web = "https://mail.google.com";
  // Scope names are this prefix and a short name; an identifier, never
  // requested, so the override file does not move it.
  std::string google_scope_prefix = "https://www.googleapis.com/auth/";
  // Calendly's API and OAuth hosts, and the maker's web site that starts
  // the Calendly sign-in (fixed: no environment variable moves it).
  std::string calendly_api = "https://api.calendly.com";
  std::string calendly_auth = "https://auth.calendly.com";
  std::string maker_site = "https://quillet.app";
  // Google Slides: its REST API, and the web app a deck's link opens.
  std::string google_slides_api = "https://slides.googleapis.com";
  std::string google_docs_web = "https://docs.google.com";
  // The agents service's X25519 public key (44 characters of base64) that
  // the data key is wrapped for, and the wrap's HKDF label. Not addresses:
  // the override file does not move them. The key is the build setting
  // QUILLET_AGENTS_PUBLIC_KEY; empty, agents are not set up for this build.
  std::string agents_public_key;
  std::string agents_wrap_label = "quillet-keywrap-v1";
  // GitHub's web host (sign-in, install and pull-request pages) and REST
  // API, and Cursor's API, for cloud coding.
  std::string github_web = "https://github.com";
  std::string github_api = "https://api.github.com";
  std::string cursor_api = "https://api.cursor.com";
  // Pages of the cloud coding services that are only shown or matched in
  // links, never requested: the override file does not move them.
  std::string claude_code_web = "https://claude.ai/code";
  std::string codex_web = "https://chatgpt.com/codex";
  std::string cursor_web = "https://cursor.com";
  // The local video editor's automation server, with its path.
  std::string edits_mcp = "http://127.0.0.1:19501/mcp";
  // The remote memory service: its REST API, its OAuth server (by default
  // on the API host; the override file moves it with the API unless it
  // names it too) and its MCP endpoint, which is also the tokens' resource.
  std::string supermemory_api = "https://api.supermemory.ai";
  std::string supermemory_oauth = "https://api.supermemory.ai/api/auth/oauth2";
  std::string supermemory_mcp = "https://mcp.supermemory.ai/mcp";
  // Google Docs and Sheets: their REST APIs, and the web app a new
  // spreadsheet's link opens (a document's opens google_docs_web).
  std::string google_docs_api = "https://docs.googleapis.com";
  std::string google_sheets_api = "https://sheets.googleapis.com";
  std::string google_sheets_web = "https://docs.google.com";
  // The update manifest's full address and the minisign public key (base64
  // of the key file) its archives are checked against. Empty: the built-in
  // configuration's. The override file may move the manifest to loopback,
  // and only then name a key of its own (a test's).
  std::string update_manifest;
  std::string update_public_key;
};

// The override file named by QUILLET_ENDPOINTS: a JSON object of address
// keys (the member names above) to addresses. It is taken only when every
// value is an http(s) address on a loopback host, so it can point the
// program at local fakes and nowhere else; otherwise it is ignored with a
// log line. Error: why the file was not taken.
Result<Table> apply_override_file(Table base, std::string_view json_text);

// Where the browser starts a sign-in: NIMBO_PROXY_URL trimmed and without
// its trailing "/" when it holds something, else the maker's web site.
std::string signin_base();
// The page the browser lands on after a good sign-in; always on the web
// site, whatever NIMBO_PROXY_URL says.
std::string signed_in_page();

// A copy of the current table.
Table get();
// Replaces the table (tests and start-up configuration).
void set(Table table);

}  // namespace endpoints
