// The real pieces of a cloud dictation: the microphone, the writing
// context, the two recognisers and the typist.
#include <algorithm>
#include <mutex>

#include "models/backend.h"
#include "voice/dictate.h"
#include "voice/dictate_live.h"
#include "voice/dictate_mic.h"
#include "voice/dictate_typist.h"
#include "voice/dictation_context.h"

namespace dictate {

namespace {

constexpr std::string_view kDictationAudio =
    "Your voice while you dictated, streamed as you spoke and typed into the field you were in. Nothing kept by the "
    "provider.";

class LiveRecogniser final : public Recogniser {
 public:
  explicit LiveRecogniser(std::shared_ptr<dictate_live::LiveTranscribe> live) : live_(std::move(live)) {}
  void send(const std::vector<float>& samples) override { live_->send(samples); }
  bool failed() const override { return live_->failed(); }
  std::optional<std::string> error() const override { return live_->error(); }
  void close() override { live_->finish(kDictationAudio); }

 private:
  std::shared_ptr<dictate_live::LiveTranscribe> live_;
};

std::unique_ptr<Recogniser> open_live(std::shared_ptr<meeting_transcribe::Transcript> transcript, const Context& ctx,
                                      double rate) {
  dictate_live::Config config{ctx.prompt, {}, {"en", "hi"}};
  config.keywords.assign(ctx.names.begin(), ctx.names.begin() + static_cast<long>(std::min<size_t>(ctx.names.size(), 40)));
  auto live = dictate_live::LiveTranscribe::open(std::move(transcript), std::move(config), rate);
  if (!live) return nullptr;
  return std::make_unique<LiveRecogniser>(std::move(*live));
}

}  // namespace

SessionParts default_parts() {
  SessionParts p;
  p.start_microphone = [] { return start_microphone(); };
  p.gather_context = dictation::gather;
  p.open_live = open_live;
  p.open_listen = open_listen_stream;
  p.run_typist = run_typist;
  p.cloud_possible = [] {
    return backend::dictate_socket().has_value() || backend::listen_socket(listen_query(48000, {})).has_value();
  };
  return p;
}

}  // namespace dictate
