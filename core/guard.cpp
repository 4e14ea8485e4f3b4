#include "core/guard.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>

#include "core/app_names.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/scrub.h"
#include "core/text.h"

namespace guard {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::array<std::string_view, 8> kPasswordManagers = {
    "1Password", "1Password 7", "1Password 8", "Bitwarden", "Vault", "KeePassXC", "LastPass", "Keychain Access"};

constexpr std::array<std::string_view, 40> kWalletApps = {
    "Ledger Live", "Ledger Wallet", "Trezor Suite", "Exodus",   "Electrum", "Sparrow",  "Wasabi Wallet",
    "BlueWallet",  "Atomic Wallet", "Bitcoin Core", "Feather Wallet", "Monero GUI Wallet", "Coinbase",
    "Coinbase Wallet", "Binance",   "Kraken",       "Kraken Pro", "OKX",     "Bybit",    "KuCoin",
    "Bitget",      "Crypto.com",    "Phantom",      "MetaMask", "Trust Wallet", "Rabby Wallet", "Rainbow",
    "Zerion",      "Frame",         "Keplr",        "Backpack", "Uniswap",  "WazirX",   "CoinDCX",
    "CoinSwitch",  "ZebPay",        "Mudrex",       "Giottus",  "Bitbns",   "Unocoin"};

constexpr std::array<std::string_view, 37> kBankHosts = {
    "chase.com",        "wellsfargo.com",      "citi.com",      "barclays.co.uk", "barclays.com",
    "hsbc.com",         "hsbc.co.in",          "hsbc.co.uk",    "kotak.com",      "onlinesbi.sbi",
    "sbi.co.in",        "americanexpress.com", "capitalone.com", "discover.com",  "schwab.com",
    "fidelity.com",     "vanguard.com",        "robinhood.com", "coinbase.com",   "binance.com",
    "zerodha.com",      "groww.in",            "upstox.com",    "revolut.com",    "wise.com",
    "monzo.com",        "n26.com",             "paypal.com",    "billdesk.com",   "payu.in",
    "ccavenue.com",     "paytm.com",           "phonepe.com",   "checkout.stripe.com", "checkout.razorpay.com",
    "api.razorpay.com", "cred.club"};

constexpr std::array<std::string_view, 60> kCryptoHosts = {
    "binance.com",     "binance.us",     "kraken.com",     "okx.com",         "bybit.com",      "kucoin.com",
    "gemini.com",      "bitget.com",     "gate.io",        "htx.com",         "mexc.com",       "bitfinex.com",
    "bitstamp.net",    "wazirx.com",     "zebpay.com",     "mudrex.com",      "mudrex.co",      "giottus.com",
    "bitbns.com",      "metamask.io",    "phantom.app",    "phantom.com",     "rabby.io",       "rainbow.me",
    "zerion.io",       "ledger.com",     "trezor.io",      "exodus.com",      "electrum.org",   "keplr.app",
    "backpack.app",    "safe.global",    "uniswap.org",    "pancakeswap.finance", "1inch.io",   "curve.fi",
    "aave.com",        "lido.fi",        "jup.ag",         "raydium.io",      "hyperliquid.xyz", "pump.fun",
    "polymarket.com",  "opensea.io",     "blur.io",        "magiceden.io",    "etherscan.io",   "bscscan.com",
    "solscan.io",      "polygonscan.com", "arbiscan.io",   "basescan.org",    "blockchain.com", "mempool.space",
    "blockstream.info", "dexscreener.com", "dextools.io",  "debank.com",      "walletconnect.com", "reown.com"};

constexpr std::array<std::string_view, 6> kIdentityHosts = {"uidai.gov.in",         "digilocker.gov.in",
                                                            "incometax.gov.in",     "passportindia.gov.in",
                                                            "onlineservices.proteantech.in", "ssa.gov"};

constexpr std::array<std::string_view, 12> kCryptoPhrases = {
    "seed phrase", "recovery phrase", "secret recovery phrase", "mnemonic phrase", "private key", "connect wallet",
    "ledger live", "trust wallet",    "phantom wallet",         "crypto.com",      "gas fee",     "swap tokens"};

constexpr std::array<std::string_view, 52> kCryptoWords = {
    "crypto",   "cryptocurrency", "cryptocurrencies", "bitcoin",  "btc",      "ethereum", "eth",      "solana",
    "sol",      "usdt",           "usdc",             "tether",   "dogecoin", "doge",     "xrp",      "litecoin",
    "monero",   "blockchain",     "web3",             "defi",     "nft",      "nfts",     "dex",      "dapp",
    "metamask", "coinbase",       "binance",          "kraken",   "bybit",    "kucoin",   "okx",      "bitget",
    "wazirx",   "coindcx",        "coinswitch",       "zebpay",   "mudrex",   "giottus",  "bitbns",   "unocoin",
    "etherscan", "solscan",       "bscscan",          "uniswap",  "opensea",  "trezor",   "staking",  "airdrop",
    "memecoin", "altcoin",        "satoshi",          "sats"};

constexpr std::array<std::string_view, 16> kBankingPhrases = {
    "net banking",     "internet banking", "online banking", "mobile banking",        "one time password",
    "one-time password", "payment gateway", "3d secure",     "3-d secure",            "verified by visa",
    "mastercard securecode", "mastercard id check", "safekey", "secure checkout",    "card details",
    "account statement"};

constexpr std::array<std::string_view, 11> kBankingWords = {"bank", "banking", "netbanking", "ebanking",
                                                            "billdesk", "otp", "upi", "3ds", "ifsc", "neft", "rtgs"};

constexpr std::array<std::string_view, 15> kIdDocPhrases = {
    "e-aadhaar",  "pan card", "bank statement",  "account statement", "statement of account",
    "salary slip", "pay slip", "form 16",        "form-16",           "tax return",
    "itr-v",      "driving licence", "driving license", "voter id",   "social security"};

constexpr std::array<std::string_view, 7> kIdDocWords = {"aadhaar", "aadhar",  "eaadhaar",  "passport",
                                                         "payslip", "ssn",     "digilocker"};

constexpr std::array<std::string_view, 28> kSensitiveTitleWords = {
    ".env",        ".pem",       ".key",      "id_rsa",      "credentials.json", ".p12",
    ".keystore",   ".ovpn",      "password",  "passcode",    "secret",           "credential",
    "private",     "confidential", "wallet",  "seed phrase", "recovery code",    "backup code",
    "authenticator", "2fa",      "incognito", "inprivate",   "api key",          "api keys",
    "access token", "access tokens", "personal access token", "secret key"};

constexpr std::array<std::string_view, 31> kSweepPhrases = {
    "e-aadhaar",  "pan card",    "bank statement", "account statement", "statement of account", "salary slip",
    "pay slip",   "form 16",     "form-16",        "tax return",        "itr-v",                "driving licence",
    "driving license", "voter id", "aadhaar",      "aadhar",            "eaadhaar",             "payslip",
    "digilocker", "seed phrase", "recovery phrase", "secret recovery phrase", "mnemonic phrase", "private key",
    "connect wallet", "ledger live", "trust wallet", "phantom wallet",  "crypto.com",           "gas fee",
    "swap tokens"};

// An entry left out of a list would be an empty text that matches anything.
template <size_t N>
constexpr bool all_filled(const std::array<std::string_view, N>& list) {
  for (auto e : list) {
    if (e.empty()) return false;
  }
  return true;
}
static_assert(all_filled(kPasswordManagers) && all_filled(kWalletApps) && all_filled(kBankHosts) &&
              all_filled(kCryptoHosts) && all_filled(kIdentityHosts) && all_filled(kCryptoPhrases) &&
              all_filled(kCryptoWords) && all_filled(kBankingPhrases) && all_filled(kBankingWords) &&
              all_filled(kIdDocPhrases) && all_filled(kIdDocWords) && all_filled(kSensitiveTitleWords) &&
              all_filled(kSweepPhrases));

// The list's entry that the app is, by any of its names in the app-name
// table (Passwords and Keys is the keychain app).
std::optional<std::string_view> app_in(Names list, std::string_view name) { return app_names::among(name, list); }

bool host_in(Names list, std::string_view host) {
  for (std::string_view e : list) {
    if (host == e) return true;
    if (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    out.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// The words of an already lower-cased text: maximal runs of letters and
// digits of any script.
std::unordered_set<std::string_view> words_of(std::string_view lower) {
  std::unordered_set<std::string_view> out;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < lower.size()) {
    size_t at = i;
    int32_t c = text::decode_next(lower, i);
    bool word_char = c >= 0 && (u_isalpha(c) || u_isdigit(c));
    if (word_char && start == std::string_view::npos) start = at;
    if (!word_char && start != std::string_view::npos) {
      out.insert(lower.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) out.insert(lower.substr(start));
  return out;
}

std::optional<std::string> phrase_or_word(std::string_view lower, Names phrases, Names words) {
  for (std::string_view p : phrases) {
    if (lower.find(p) != std::string_view::npos) return std::string(p);
  }
  auto ws = words_of(lower);
  for (std::string_view w : words) {
    if (ws.contains(w)) return std::string(w);
  }
  return std::nullopt;
}

std::optional<std::string> banking_lower(std::string_view lower) {
  return phrase_or_word(lower, kBankingPhrases, kBankingWords);
}
std::optional<std::string> crypto_lower(std::string_view lower) {
  return phrase_or_word(lower, kCryptoPhrases, kCryptoWords);
}
std::optional<std::string> id_document_lower(std::string_view lower) {
  return phrase_or_word(lower, kIdDocPhrases, kIdDocWords);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sensitivity tests.

std::optional<std::string> host_of(std::string_view address) {
  size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address = address.substr(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  // User-info ("user:pw@") comes before the host: the page is on the host
  // after the last "@", whatever the user name looks like.
  size_t at = address.rfind('@');
  if (at != std::string_view::npos) address = address.substr(at + 1);
  address = address.substr(0, address.find(':'));
  std::string host = text::to_lower(address);
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<std::string> banking_url(std::string_view address) {
  auto host = host_of(address);
  if (!host) return std::nullopt;
  auto labels = labels_of(*host);
  if (labels.size() >= 2) {
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
      if (labels[i].find("bank") != std::string_view::npos) return host;
    }
  }
  if (labels.front() == "netbanking") return host;
  if (host_in(kBankHosts, *host)) return host;
  return std::nullopt;
}

std::optional<std::string> crypto_url(std::string_view address) {
  auto host = host_of(address);
  if (!host) return std::nullopt;
  auto labels = labels_of(*host);
  for (size_t i = 0; i + 1 < labels.size(); ++i) {
    for (std::string_view w : {"crypto", "wallet", "coin", "bitcoin"}) {
      if (labels[i].find(w) != std::string_view::npos) return host;
    }
  }
  if (host_in(kCryptoHosts, *host)) return host;
  return std::nullopt;
}

std::optional<std::string> identity_url(std::string_view address) {
  auto host = host_of(address);
  if (host && host_in(kIdentityHosts, *host)) return host;
  return std::nullopt;
}

std::optional<std::string> never_read_url(std::string_view address) {
  if (auto h = banking_url(address)) return h;
  if (auto h = crypto_url(address)) return h;
  return identity_url(address);
}

std::optional<std::string> crypto_wallet_app(std::string_view app_name) {
  if (app_in(kWalletApps, app_name)) return std::string(app_name);
  std::string lower = text::to_lower(app_name);
  for (std::string_view w : {"wallet", "crypto", "bitcoin"}) {
    if (lower.find(w) != std::string::npos) return std::string(app_name);
  }
  return std::nullopt;
}

std::optional<std::string> password_app(std::string_view app_name) {
  if (auto e = app_in(kPasswordManagers, app_name)) return std::string(*e);
  return crypto_wallet_app(app_name);
}

bool is_password_app(std::string_view app_name) { return password_app(app_name).has_value(); }

std::optional<std::string> crypto_text(std::string_view t) { return crypto_lower(text::to_lower(t)); }
std::optional<std::string> banking_text(std::string_view t) { return banking_lower(text::to_lower(t)); }
std::optional<std::string> id_document_text(std::string_view t) { return id_document_lower(text::to_lower(t)); }

std::optional<std::string> sensitive_file(std::string_view title) {
  std::string lower = text::to_lower(title);
  for (std::string_view w : kSensitiveTitleWords) {
    if (lower.find(w) != std::string::npos) return std::string(w);
  }
  if (auto m = banking_lower(lower)) return m;
  if (auto m = crypto_lower(lower)) return m;
  return id_document_lower(lower);
}

bool never_read_capture(std::string_view app_name, const std::optional<std::string>& title,
                        std::string_view content) {
  return crypto_wallet_app(app_name).has_value() || sensitive_kind(title, content);
}

bool sensitive_kind(const std::optional<std::string>& title, std::string_view content) {
  std::string_view first = content.substr(0, content.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::optional<std::string_view> page;
  if (first.size() >= 5 && first.starts_with("URL: ")) page = first.substr(5);
  if (title && banking_text(*title)) return true;
  if (page && banking_url(*page)) return true;
  if (title && crypto_text(*title)) return true;
  if (title && id_document_text(*title)) return true;
  if (page && identity_url(*page)) return true;
  if (scrub::sensitive_document_kind(content)) return true;
  if (page && crypto_url(*page)) return true;
  return false;
}

bool sensitive_episode_text(std::string_view t) {
  if (banking_text(t)) return true;
  std::string lower = text::to_lower(t);
  for (std::string_view p : kSweepPhrases) {
    if (lower.find(p) != std::string::npos) return true;
  }
  auto ws = words_of(lower);
  // The short words (btc, eth, nft, ...) are too common to condemn an episode.
  for (std::string_view w : kCryptoWords) {
    if (w.size() > 4 && ws.contains(w)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The guard.

std::string_view state_name(GuardState s) {
  switch (s) {
    case GuardState::Off: return "off";
    case GuardState::Active: return "active";
    case GuardState::Blinded: return "blinded";
    case GuardState::Paused: return "paused";
  }
  return "off";
}

std::string guard_state_event(GuardState s, const std::optional<std::string>& reason) {
  jsonx::ordered_json payload;
  payload["state"] = state_name(s);
  payload["reason"] = jsonx::or_null(reason);
  return jsonx::dump(payload);
}

GuardState PrivacyGuard::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void PrivacyGuard::set_state(const Effects& fx, GuardState next, std::optional<std::string> reason) {
  change_state(fx, next, std::move(reason));
}

bool PrivacyGuard::change_state(const Effects& fx, GuardState next, std::optional<std::string> reason) {
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == next) return false;
    state_ = next;
  }
  vlog::info("guard", "-> {} ({})", state_name(next), reason ? *reason : std::string("-"));
  if (fx.mark_usage) {
    if (next == GuardState::Blinded) fx.mark_usage("privacy_lookaway");
    if (next == GuardState::Paused) fx.mark_usage("paused");
  }
  if (fx.emit) fx.emit("guard-state", guard_state_event(next, reason));
  return true;
}

void PrivacyGuard::blind(const Effects& fx, std::string_view trigger_type, std::string_view detail) {
  {
    std::lock_guard lock(timer_mutex_);
    clear_since_ns_.reset();
  }
  // Only the call that actually moved the guard into "blinded" records the
  // look-away, so two racing look-aways leave one row and one notice.
  if (!change_state(fx, GuardState::Blinded, fmt::format("{}: {}", trigger_type, detail))) return;
  if (fx.record_blind_event) fx.record_blind_event(trigger_type, detail);
  std::string text = trigger_type == "protected_app"
                         ? fmt::format("{} is private, so nothing is read there", detail)
                         : fmt::format("That window looks sensitive ({})", detail);
  notch::notify(fx.emit, "guard", "Nimbo looked away", text);
}

void PrivacyGuard::activate(const Effects& fx) {
  user_paused_.store(false, std::memory_order_release);
  {
    std::lock_guard lock(timer_mutex_);
    clear_since_ns_.reset();
  }
  set_state(fx, GuardState::Active, std::nullopt);
}

void PrivacyGuard::resume(const Effects& fx) {
  if (state() == GuardState::Off) return;
  activate(fx);
}

void PrivacyGuard::pause(const Effects& fx) {
  if (state() == GuardState::Off) return;
  user_paused_.store(true, std::memory_order_release);
  set_state(fx, GuardState::Paused, std::nullopt);
}

void PrivacyGuard::blind_now(const Effects& fx) {
  GuardState s = state();
  if (s == GuardState::Off || s == GuardState::Paused) return;
  blind(fx, "manual", "user-triggered");
}

void PrivacyGuard::switch_off(const Effects& fx) {
  user_paused_.store(false, std::memory_order_release);
  set_state(fx, GuardState::Off, std::nullopt);
}

void PrivacyGuard::check_window(const Effects& fx, std::string_view app_name, const std::optional<std::string>& title) {
  GuardState s = state();
  if (s != GuardState::Active && s != GuardState::Blinded) return;
  if (auto name = password_app(app_name)) {
    blind(fx, "protected_app", *name);
    return;
  }
  if (title) {
    if (auto word = sensitive_file(*title)) {
      blind(fx, "file_pattern", *word);
      return;
    }
  }
  {
    std::lock_guard lock(window_mutex_);
    if (last_blinded_window_ && last_blinded_window_->first == app_name && last_blinded_window_->second == title) {
      return;
    }
    last_blinded_window_.reset();
  }
  if (state() != GuardState::Blinded || user_paused_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(timer_mutex_);
    int64_t now = vclock::get().mono_ns();
    if (!clear_since_ns_) clear_since_ns_ = now;
    if (now - *clear_since_ns_ < 2'000'000'000) return;
    clear_since_ns_.reset();
  }
  set_state(fx, GuardState::Active, std::nullopt);
}

bool PrivacyGuard::check_url(const Effects& fx, std::string_view app_name, const std::optional<std::string>& title,
                             const std::optional<std::string>& address) {
  if (!address) return false;
  auto bank = banking_url(*address);
  std::optional<std::string> host = bank;
  if (!host) host = crypto_url(*address);
  if (!host) host = identity_url(*address);
  if (!host) return false;
  {
    std::lock_guard lock(window_mutex_);
    last_blinded_window_ = Window(std::string(app_name), title);
  }
  blind(fx, bank ? "banking_site" : "crypto_site", *host);
  return true;
}

}  // namespace guard
