// Sealing, opening and wrapping with the line data key: known answers, the
// blob rules, and an independent back end (python3-cryptography) that
// unwraps our key, opens our blobs and seals one for us.
#include "relay/line_key.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"
#include "platform/child_process.h"

namespace {

using nlohmann::json;

line::Key key_from_hex(std::string_view hex) {
  line::Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return k;
}

line::Key counting(unsigned char from) {
  line::Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(from + i);
  return k;
}

line::Nonce nonce_from(unsigned char from) {
  line::Nonce n{};
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<unsigned char>(from + i);
  return n;
}

const line::Key kAlice = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const line::Key kBob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const line::Key kBobPublic = key_from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

std::string b64(const line::Key& k) { return base64::encode({reinterpret_cast<const char*>(k.data()), k.size()}); }

TEST(LineSealing, KnownAnswers) {
  EXPECT_EQ(line::seal_with(counting(0), nonce_from(0), R"({"brief":"hi"})"),
            "AAECAwQFBgcICQoLPCC0aayApDm3Y//ik5QNiZ0/MI980x950+k0nQte");
  EXPECT_EQ(line::wrap_with(counting(0), kBobPublic, "quillet-keywrap-v1", kAlice, nonce_from(12)),
            "AYUg8AmJMKdUdIt93LQ+91oNvzoNJjga9OukqY6qm05qDA0ODxAREhMUFRYXfiT4btrYk8YESc4ReyFhVfTXZR3kxC8TNBDPNfcwAhjl9fPh7"
            "CwLeGYeUzHKjr7O");
  // The same value sealed by the public form opens to itself.
  EXPECT_EQ(line::unseal(counting(0), "AAECAwQFBgcICQoLPCC0aayApDm3Y//ik5QNiZ0/MI980x950+k0nQte"),
            json({{"brief", "hi"}}));
}

TEST(LineSealing, BlobsOpenOnlyWhole) {
  const line::Key key = counting(1);
  const std::string blob = line::seal(key, json{{"a", 1}, {"b", "ü"}});
  std::string flipped = *base64::decode(blob);
  flipped[14] ^= 0x01;
  const std::string not_json = line::seal_with(key, nonce_from(3), "{not json");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"another key", line::seal(counting(2), json{{"a", 1}})},
      {"one byte changed", base64::encode(flipped)},
      {"27 bytes", base64::encode(std::string(27, 'x'))},
      {"not base64", "not*base64=="},
      {"plaintext not JSON", not_json},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(line::unseal(key, c.text), std::nullopt) << c.what;
  EXPECT_EQ(line::unseal(key, " \n" + blob + "\t\n"), (json{{"a", 1}, {"b", "ü"}}));
}

TEST(LineSealing, FreshNonceEachTimeAndFixedSizes) {
  const line::Key key = counting(5);
  const std::string a = line::seal_text(key, "hello"), b = line::seal_text(key, "hello");
  EXPECT_NE(a, b);
  EXPECT_EQ(line::unseal(key, a), json({{"text", "hello"}}));
  EXPECT_EQ(line::unseal(key, b), json({{"text", "hello"}}));
  const std::string empty = line::seal_text(key, "");
  EXPECT_EQ(empty.size(), 52u);
  EXPECT_EQ(line::unseal(key, empty), json({{"text", ""}}));
  // Ill-formed UTF-8 is sealed as its replacement, never refused.
  EXPECT_EQ(line::unseal(key, line::seal_text(key, "a\xff")), json({{"text", "a\xEF\xBF\xBD"}}));
  for (int i = 0; i < 3; ++i) {
    const std::string w = line::wrap(key, kBobPublic, line::kWrapLabel);
    ASSERT_EQ(w.size(), 124u);
    EXPECT_EQ(base64::decode(w)->front(), '\x01');
  }
  EXPECT_EQ(line::kWrapLabel.size(), 18u);
  // A point the curve refuses still gives a wrap of the same form (one
  // nobody can open), never the data key under a known secret.
  // The same inputs twice give two wraps: no fixed secret stands in.
  const std::string odd = line::wrap_with(key, line::Key{}, line::kWrapLabel, kAlice, nonce_from(0));
  EXPECT_EQ(odd.size(), 124u);
  EXPECT_NE(odd, line::wrap_with(key, line::Key{}, line::kWrapLabel, kAlice, nonce_from(0)));
}

TEST(Base64, StrictReading) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg=", std::nullopt},      // not a multiple of four
      {"Zh==", std::nullopt},     // unused bits set: another text for "f"
      {"Zm9=", std::nullopt},     // the same for "fo"
      {"Zg==\n", std::nullopt},   // white space is not trimmed
      {" Zg=", std::nullopt},
      {"Z===", std::nullopt},     // three padding characters
      {"Zg==Zg==", std::nullopt}, // padding inside
      {"Zm-v", std::nullopt},     // the URL alphabet
      {"====", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64::decode(c.text), c.bytes) << c.text;
  for (size_t n = 0; n < 70; ++n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + n);
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes) << n;
  }
}

TEST(LinePublicKey, DecodedOnlyWhenThirtyTwoBytes) {
  EXPECT_EQ(line::decode_public_key("  " + b64(kBobPublic) + "\n"), kBobPublic);
  EXPECT_EQ(line::decode_public_key(""), std::nullopt);
  EXPECT_EQ(line::decode_public_key(base64::encode(std::string(31, 'k'))), std::nullopt);
  EXPECT_EQ(line::decode_public_key(base64::encode(std::string(33, 'k'))), std::nullopt);
}

json backend(const std::vector<std::string>& args) {
  auto run = child_process::run("/usr/bin/python3", args);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
  if (!run) return nullptr;
  EXPECT_EQ(run->exit_code, 0) << run->err;
  auto v = jsonx::parse_strict(run->out);
  EXPECT_TRUE(v.has_value()) << run->out;
  return v ? *v : json(nullptr);
}

TEST(LineSealing, AnIndependentBackEndReadsWhatWeSealAndWeReadWhatItSeals) {
  const std::string script = QUILLET_TESTS_DIR "/relay/line_backend.py";
  // The known answers, computed independently.
  const json vectors = backend({script, "vectors"});
  EXPECT_EQ(vectors.value("seal", ""), line::seal_with(counting(0), nonce_from(0), R"({"brief":"hi"})"));
  EXPECT_EQ(vectors.value("wrap", ""),
            line::wrap_with(counting(0), kBobPublic, "quillet-keywrap-v1", kAlice, nonce_from(12)));
  EXPECT_EQ(vectors.value("bob_public", ""), b64(kBobPublic));

  const line::Key data_key = counting(40);
  const json value = {{"profile", "Ada · 名前"}, {"n", 3}, {"list", {1, "two", nullptr}}};
  const json ask = {{"private_key", b64(kBob)},
                    {"label", line::kWrapLabel},
                    {"wrapped", line::wrap(data_key, kBobPublic, line::kWrapLabel)},
                    {"blobs", {line::seal(data_key, value), line::seal_text(data_key, ""), line::seal_text(data_key, "hi")}}};
  const json answer = backend({script, "open", ask.dump()});
  EXPECT_EQ(answer.value("data_key", ""), b64(data_key));
  EXPECT_EQ(answer.value("opened", json()), json::array({value, {{"text", ""}}, {{"text", "hi"}}}));
  EXPECT_EQ(line::unseal(data_key, answer.value("sealed", "")), json({{"text", "from the back end · ✓"}}));
}

}  // namespace
