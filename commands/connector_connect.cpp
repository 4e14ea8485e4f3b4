// Adding and connecting connectors: the address checks, the first tool
// listing, the browser sign-in when the server asks for one, and the
// connector the assistant offered in a chat.
#include <arpa/inet.h>

#include <algorithm>

#include "connectors/client.h"
#include "connectors/sign_in.h"
#include "connectors/tool_lists.h"
#include "commands/connectors.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/storage.h"

namespace connectors {
namespace {

std::string bare_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

// A host that names this machine, the local link or a private network, as a
// literal address or a local name.
bool private_host(const std::string& host_in) {
  const std::string host = bare_host(host_in);
  if (host == "localhost" || host.ends_with(".localhost") || host.empty()) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const uint32_t a = ntohl(v4.s_addr);
    const auto in = [&](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
           in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;  // unique local
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, b + 12, text, sizeof text);
      return private_host(text);
    }
  }
  return false;
}

}  // namespace

Result<std::vector<Connector>> add(shell::App& app, std::string_view name_in, std::string_view url_in,
                                   std::string_view client_id, std::string_view client_secret) {
  auto db = TRY(app.state<storage::Storage>());
  const std::string name = text::first_chars(text::trim(name_in), 60);
  const std::string url = text::trim(url_in);
  if (name.empty()) return fail("Give the connector a name.");
  auto parts = parse_url(url);
  if (!parts) return fail("That is not a web address. Paste the remote MCP server URL the service gives.");
  // Plain http only to this machine: a token must never cross a network in
  // the clear.
  const std::string host = bare_host(parts->host);
  const bool local = host == "127.0.0.1" || host == "localhost";
  if (!(parts->scheme == "https" || (parts->scheme == "http" && local)))
    return fail("The address must be a secure one (it starts with https).");
  const auto listed = list(*db);
  if (auto same = find_by_url(listed, url)) return fail("{} is already in your connectors.", same->name);

  Connector c;
  c.id = uuid::v4();
  c.name = name;
  c.url = url;
  c.client_id = text::trim(client_id);
  if (const std::string secret = text::trim(client_secret); !secret.empty()) {
    Secrets s;
    s.client_secret = secret;
    TRY(save_secrets(c.id, s));
  }
  auto http_client = client();
  auto tools = list_tools(http_client, c);
  if (!tools && !tools.error().unauthorized()) {
    return fail("That address did not answer as a connector. Check the remote MCP server URL.");
  }
  if (tools) {
    c.tools = std::move(*tools);
    c.connected = !needs_sign_in(*http_client, url);
  }
  auto l = put(*db, c);
  changed(app);
  return l;
}

Result<std::vector<Connector>> connect(shell::App& app, std::string_view id) {
  auto db = TRY(app.state<storage::Storage>());
  const auto all = list(*db);
  auto found = std::find_if(all.begin(), all.end(), [&](const Connector& c) { return c.id == id; });
  if (found == all.end()) return fail("That connector isn't here any more.");
  const Connector c = *found;
  auto http_client = client();

  std::optional<std::string> header;  // set: a sign-in is needed
  if (secrets(c.id).access.empty() && needs_sign_in(*http_client, c.url)) header = "";
  std::vector<Tool> tools;
  if (!header) {
    auto listed = list_tools(http_client, c);
    if (listed) tools = std::move(*listed);
    else if (listed.error().unauthorized()) header = listed.error().text;
    else return fail("The service did not answer. Try again in a minute.");
  }
  bool signed_in = false;
  if (header) {
    auto s = sign_in(*http_client, c, *header, [&app](const std::string& url) { return app.open_url(url); });
    if (!s) return fail(s.error());
    TRY(save_secrets(c.id, *s));
    signed_in = true;
    auto listed = list_tools(http_client, c);
    if (!listed) return fail("You are signed in, but the service did not show its tools. Press Connect again.");
    tools = std::move(*listed);
  }
  // Only the tools and the connected mark change, so a permission set while
  // the browser was open survives.
  auto l = update(*db, c.id, [&](Connector& stored) {
    stored.tools = tools;
    stored.connected = true;
  });
  if (!l) {
    if (signed_in) (void)keychain::delete_item(secrets_account(c.id));
    return fail("That connector isn't here any more.");
  }
  changed(app);
  return *l;
}

Result<Connector> connect_offered(shell::App& app, std::string_view name, std::string_view url_in) {
  auto db = TRY(app.state<storage::Storage>());
  const std::string url = text::trim(url_in);
  std::string id;
  const auto listed = list(*db);
  if (auto known = find_by_url(listed, url)) {
    id = known->id;
  } else {
    // The address came from a model: only a secure address on the internet
    // is added this way; the user's press is the confirmation.
    auto parts = parse_url(url);
    if (parts && (parts->scheme != "https" || private_host(parts->host)))
      return fail("Nimbo can only connect a secure address on the internet. Add this one under Connectors.");
    auto added = TRY(add(app, name, url, "", ""));
    auto fresh = find_by_url(added, url);
    if (!fresh) return fail("That connector could not be added.");
    id = fresh->id;
  }
  auto l = TRY(connect(app, id));
  auto it = std::find_if(l.begin(), l.end(), [&](const Connector& c) { return c.id == id; });
  if (it == l.end()) return fail("That connector isn't here any more.");
  return *it;
}

}  // namespace connectors
