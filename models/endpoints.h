#pragma once
// The base addresses of every outside service, in one table, so a test can
// point them all at a loopback server. Each is written without a trailing
// "/"; callers append their paths.
#include <string>

namespace endpoints {

struct Table {
  // The maker's back end when NIMBO_PROXY_URL is not set.
  std::string backend = "https://api.quillet.app";
  std::string openai = "https://api.openai.com";
  std::string openai_socket = "wss://api.openai.com";
  std::string deepgram = "https://api.deepgram.com";
  std::string deepgram_socket = "wss://api.deepgram.com";
};

// A copy of the current table.
Table get();
// Replaces the table (tests and start-up configuration).
void set(Table table);

}  // namespace endpoints
