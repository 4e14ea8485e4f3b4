// The real pieces of a cloud dictation: the microphone, the writing
// context, the two recognisers and the typist.
#include <mutex>

#include "capture/typing.h"
#include "core/text.h"
#include "models/backend.h"
#include "platform/keys.h"
#include "voice/dictate.h"
#include "voice/dictate_mic.h"
#include "voice/dictation_context.h"

namespace dictate {

namespace {

// placeholder: the live recogniser arrives with its socket.
std::unique_ptr<Recogniser> no_live(std::shared_ptr<meeting_transcribe::Transcript>, const Context&, double) {
  return nullptr;
}

// placeholder: until the typist arrives each heard sentence is typed as
// heard, one after another.
void type_as_heard(TypistStart start) {
  bool first = true;
  TypistMsg msg;
  while (start.channel->receive(std::nullopt, msg) == TypistChannel::Got::Message) {
    if (msg.kind == TypistMsg::Kind::End) break;
    if (msg.kind != TypistMsg::Kind::Heard) continue;
    std::lock_guard lock(keys::input_lock());
    if (speech::type_text((first ? "" : " ") + msg.text)) {
      first = false;
      start.words->fetch_add(text::split_white(msg.text).size());
    }
  }
}

}  // namespace

SessionParts default_parts() {
  SessionParts p;
  p.start_microphone = [] { return start_microphone(); };
  p.gather_context = dictation::gather;
  p.open_live = no_live;
  p.open_listen = open_listen_stream;
  p.run_typist = type_as_heard;
  p.cloud_possible = [] {
    return backend::dictate_socket().has_value() || backend::listen_socket(listen_query(48000, {})).has_value();
  };
  return p;
}

}  // namespace dictate
