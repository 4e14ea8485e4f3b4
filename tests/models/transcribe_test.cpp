// Transcription requests: the multipart layout read back by an independent
// parser, the headers, and the reply rules.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "models/openai.h"

using testsupport::Reply;

namespace {

struct Part {
  std::string disposition;
  std::optional<std::string> content_type;
  std::string data;
};

// Splits a multipart/form-data body at its boundary (RFC 7578), checking
// the framing strictly: every delimiter on its own line, a closing
// delimiter at the very end, headers ended by an empty line.
std::vector<Part> parse_multipart(const std::string& content_type, const std::string& body) {
  auto b = content_type.find("boundary=");
  EXPECT_NE(b, std::string::npos);
  std::string boundary = content_type.substr(b + 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  std::string delim = "--" + boundary;
  std::vector<Part> parts;
  EXPECT_EQ(body.rfind(delim + "\r\n", 0), 0u) << "body must start with the delimiter";
  std::string closing = "\r\n" + delim + "--\r\n";
  EXPECT_TRUE(body.ends_with(closing));
  size_t pos = delim.size() + 2;
  for (;;) {
    size_t next = body.find("\r\n" + delim, pos);
    if (next == std::string::npos) break;
    std::string chunk = body.substr(pos, next - pos);
    size_t head_end = chunk.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string::npos);
    Part p;
    std::string head = chunk.substr(0, head_end);
    size_t line_start = 0;
    while (line_start <= head.size()) {
      size_t le = head.find("\r\n", line_start);
      std::string line = head.substr(line_start, le == std::string::npos ? std::string::npos : le - line_start);
      if (line.rfind("Content-Disposition: ", 0) == 0) p.disposition = line.substr(21);
      if (line.rfind("Content-Type: ", 0) == 0) p.content_type = line.substr(14);
      if (le == std::string::npos) break;
      line_start = le + 2;
    }
    p.data = chunk.substr(head_end + 4);
    parts.push_back(std::move(p));
    pos = next + 2 + delim.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;
  }
  return parts;
}

}  // namespace

class Transcribe : public GatewayTest {
 protected:
  openai::TranscribeInput input() {
    openai::TranscribeInput in;
    in.fallback = openai::credential_fallback();
    in.model = "whisper-x";
    in.audio = std::string("RIFF\0\0\0\0WAVEfmt \r\n--boundary-like\r\n\xff\x00", 32);
    in.seconds = 12.34;
    return in;
  }
};

TEST_F(Transcribe, ThreePartsWithoutLanguageOrPrompt) {
  use_env_key("sk-t");
  server.enqueue(Reply::with(200, "  hello there \n"));
  auto in = input();
  auto out = openai::transcribe_request(in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "hello there");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/v1/audio/transcriptions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-t");
  EXPECT_EQ(req.header("x-nimbo-purpose"), "transcribe");
  EXPECT_EQ(req.header("x-nimbo-audio-seconds"), "12.3");
  EXPECT_EQ(req.header("x-nimbo-model"), "whisper-x");
  auto ct = req.header("content-type").value_or("");
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
  auto parts = parse_multipart(ct, req.body);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].disposition, "form-data; name=\"model\"");
  EXPECT_EQ(parts[0].data, "whisper-x");
  EXPECT_EQ(parts[1].disposition, "form-data; name=\"response_format\"");
  EXPECT_EQ(parts[1].data, "text");
  EXPECT_EQ(parts[2].disposition, "form-data; name=\"file\"; filename=\"audio.wav\"");
  EXPECT_EQ(parts[2].content_type, "audio/wav");
  EXPECT_EQ(parts[2].data, in.audio);
}

TEST_F(Transcribe, LanguageAndTheLastFourHundredCharactersOfThePrompt) {
  use_env_key();
  server.set_fallback(Reply::with(200, "ok"));
  std::string prompt;
  for (int i = 0; i < 1000; ++i) prompt += (i < 600 ? "a" : "\u00e9");
  auto in = input();
  in.language = "fr";
  in.prompt = prompt;
  ASSERT_TRUE(openai::transcribe_request(in));
  auto req = server.requests().at(0);
  auto parts = parse_multipart(req.header("content-type").value_or(""), req.body);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[3].disposition, "form-data; name=\"language\"");
  EXPECT_EQ(parts[3].data, "fr");
  EXPECT_EQ(parts[4].disposition, "form-data; name=\"prompt\"");
  std::string last;
  for (int i = 0; i < 400; ++i) last += "\u00e9";
  EXPECT_EQ(parts[4].data, last);
  in.prompt = "short";
  ASSERT_TRUE(openai::transcribe_request(in));
  EXPECT_EQ(parse_multipart(server.requests().at(1).header("content-type").value_or(""), server.requests().at(1).body)
                .at(4)
                .data,
            "short");
}

TEST_F(Transcribe, SecondsAndReplies) {
  EXPECT_EQ(openai::audio_seconds_text(3.96), "4.0");
  EXPECT_EQ(openai::audio_seconds_text(12.0), "12.0");
  EXPECT_EQ(openai::audio_seconds_text(3.5), "3.5");
  use_env_key();
  server.enqueue(Reply::with(500, "<html>" + std::string(1000, 'x')));
  server.enqueue(Reply::with(200, " \n\t "));
  auto failed = openai::transcribe_request(input());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "OpenAI transcription returned HTTP 500 Internal Server Error: <html>" + std::string(394, 'x'));
  auto empty = openai::transcribe_request(input());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(Transcribe, RoutingErrorsAndSendFailures) {
  auto in = input();
  in.fallback = std::unexpected(std::string("no OpenAI key: set one in Settings to use cloud transcription"));
  auto out = openai::transcribe_request(in);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), backend::kNotSignedIn);
  use_env_key();
  in.fallback = openai::credential_fallback();
  server.enqueue(Reply::raw("").reset());
  out = openai::transcribe_request(in);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("failed to reach OpenAI (transcribe): ")) << out.error();
  EXPECT_EQ(server.request_count(), 1u);
}
