// The cloud passes of a call side: mode choice, the per-pass step, stream
// replacement, piece threads, the finish and the filing of cloud text.
#include "meetings/cloud_passes.h"

#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/text.h"
#include "meetings/meeting_audio.h"
#include "models/backend.h"
#include "platform/system_audio_tap.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace meeting_transcribe {

namespace {

constexpr std::string_view kChunkModel = "gpt-4o-mini-transcribe";
// A side's end waits this long for pieces still out: as long as one
// transcription request may take.
constexpr std::chrono::seconds kPiecesWait{180};

std::mutex g_keyterm_mutex;
KeytermSource g_keyterm_source;

bool mic(Speaker side) { return side == Speaker::Me; }

// The side's cloud text into the note at once, so a crash loses nothing
// that came back.
void merge_now(shell::App& app, Speaker side, const std::string& cloud_text) {
  if (text::trim(cloud_text).empty()) return;
  auto audio = app.registry().try_state<meeting_audio::MeetingAudio>();
  auto store = app.registry().try_state<storage::Storage>();
  if (!audio || !store) return;
  auto id = audio->current_or_last_note_id();
  if (!id) return;
  storage::merge_cloud_transcript(*store, *id, side == Speaker::Others, cloud_text);
  (void)app.emit("meeting-notes-changed", nullptr);
}

}  // namespace

void set_keyterm_source(KeytermSource source) {
  std::lock_guard lock(g_keyterm_mutex);
  g_keyterm_source = std::move(source);
}

std::vector<std::string> key_terms(const storage::Storage& store) {
  KeytermSource source;
  {
    std::lock_guard lock(g_keyterm_mutex);
    source = g_keyterm_source;
  }
  return source ? source(store) : std::vector<std::string>{};
}

bool cloud_allowed(const storage::Storage* store) {
  if (!store) return false;
  auto v = store->get_string_setting("cloud_transcription_enabled");
  return !v || *v == "true";
}

bool live_helper_on(const storage::Storage* store) {
  if (!store) return true;
  auto v = store->get_string_setting("meeting_assist_suggest");
  return !v || *v == "true";
}

namespace {

bool cloud_ok(const storage::Storage* store) {
  return cloud_allowed(store) && (backend::session_token().has_value() || openai::api_key().has_value());
}

bool batch_wanted(const storage::Storage* store) {
  return !live_helper_on(store) && meeting_batch::route().has_value();
}

}  // namespace

CloudModes choose_mic_modes(const storage::Storage* store) {
  CloudModes m;
  m.batch = batch_wanted(store);
  m.stream = !m.batch && stream_url("").has_value();
  m.chunked = !m.batch && cloud_ok(store);
  return m;
}

void choose_system_modes(shell::App& app, CloudState& state, const storage::Storage* store,
                         std::shared_ptr<Transcript> transcript, const std::vector<std::string>& key_terms) {
  state.side = Speaker::Others;
  state.rate = system_audio::kTapRate;
  if (cloud_ok(store)) {
    state.chunker = std::make_shared<cloud_transcribe::CloudTranscriber>(state.rate);
    ++CLOUD_PASSES_RUNNING;
    state.counted = true;
  }
  if (batch_wanted(store)) {
    state.batch = meeting_batch::BatchTranscriber::create(app, Speaker::Others, transcript, key_terms, state.rate);
    if (state.batch) {
      state.modes.batch = true;
      if (state.chunker) {
        state.chunker.reset();
        --CLOUD_PASSES_RUNNING;
        state.counted = false;
      }
    }
  }
  if (!state.batch) {
    state.stream = meeting_stream::LiveStream::open(Speaker::Others, transcript, state.rate);
    state.modes.stream = state.stream != nullptr;
    state.stream_opened = state.modes.stream;
  }
  state.modes.chunked = state.chunker != nullptr;
  log_modes(Speaker::Others, state.modes);
}

void log_modes(Speaker side, const CloudModes& m) {
  const std::string who = mic(side) ? "microphone" : "system-audio";
  if (m.batch) log_meeting(fmt::format("{} transcript: in pieces after each pause (the live helper is off)", who));
  if (m.stream && m.chunked)
    log_meeting(fmt::format("{} transcript: streaming, with the chunked cloud pass held as fallback", who));
  else if (m.stream)
    log_meeting(fmt::format("{} transcript: streaming (cloud transcription is off, so no chunked fallback)", who));
  else if (m.chunked)
    log_meeting(fmt::format("{} transcript: chunked cloud pass only (not signed in, so no stream)", who));
  else
    log_meeting(fmt::format(
        "{} transcript: on-device only (not signed in, cloud transcription off) -- expect fragments", who));
}

void open_mic_cloud(shell::App& app, CloudState& state, std::shared_ptr<Transcript> transcript,
                    const std::vector<std::string>& key_terms, double rate) {
  state.side = Speaker::Me;
  if (state.rate == 0) state.rate = rate;
  if (state.modes.chunked && !state.chunker) state.chunker = std::make_shared<cloud_transcribe::CloudTranscriber>(rate);
  if (state.modes.batch && !state.batch)
    state.batch = meeting_batch::BatchTranscriber::create(app, Speaker::Me, transcript, key_terms, rate);
  if (state.modes.stream && !state.stream_opened && !state.stream_given_up) {
    state.stream = meeting_stream::LiveStream::open(Speaker::Me, transcript, rate);
    if (state.stream)
      state.stream_opened = true;
    else
      log_meeting("streaming transcript (microphone) could not be opened -- signed out mid-call?");
  }
}

void cloud_feed(CloudState& state, const std::vector<float>& samples) {
  if (samples.empty()) return;
  if (state.chunker) state.chunker->push(samples);
  if (state.stream) state.stream->push(samples);
  if (state.batch) {
    state.batch->chunker->push(samples);
    state.batch->send_ready(false);
  }
}

bool cloud_stream_check(shell::App& app, CloudState& state, std::shared_ptr<Transcript> transcript) {
  if (!state.stream || !state.stream->failed()) return false;
  auto dropped = std::move(state.stream);
  const std::string reason = dropped->last_error().value_or("");
  dropped->finish();
  dropped.reset();
  // The stream's own rate: the microphone's may differ from the tap's.
  if (auto fresh = reconnect_stream(state.rate, state.side, transcript, state.reconnect_attempts, reason)) {
    state.stream = std::move(fresh);
    return true;
  }
  const std::string which = mic(state.side) ? "microphone" : "system audio";
  std::string rest;
  if (state.chunker)
    rest = "falling back to the chunked cloud pass";
  else
    rest = mic(state.side) ? "cloud transcription is off, so the rest of your side is not transcribed"
                           : "cloud transcription is off, so the rest of the call is not transcribed";
  log_meeting(fmt::format("streaming transcript ({}) failed: {} -- {}", which, reason, rest));
  if (state.chunker && state.held) {
    send_cloud_piece(app, state.chunker, std::move(*state.held), state.side);
    state.held.reset();
  }
  state.stream_given_up = true;
  return false;
}

void cloud_piece_step(shell::App& app, CloudState& state) {
  if (!state.chunker) return;
  auto piece = state.chunker->take_piece(false);
  if (!piece) return;
  if (!state.stream || state.stream_given_up) {
    send_cloud_piece(app, state.chunker, std::move(*piece), state.side);
    return;
  }
  // Only the newest piece is kept while the stream works.
  if (state.held) state.chunker->drop_piece(*state.held);
  state.held = std::move(piece);
}

bool cloud_step(shell::App& app, CloudState& state, std::shared_ptr<Transcript> transcript,
                const std::vector<float>& samples) {
  cloud_feed(state, samples);
  if (cloud_stream_check(app, state, transcript)) return true;
  cloud_piece_step(app, state);
  return false;
}

std::unique_ptr<meeting_stream::LiveStream> reconnect_stream(double rate, Speaker side,
                                                             std::shared_ptr<Transcript> transcript,
                                                             uint32_t& attempts, std::string_view reason) {
  if (attempts >= 3) return nullptr;
  ++attempts;
  const char* who = mic(side) ? "Me" : "Others";
  log_meeting(fmt::format("streaming transcript dropped ({}): {} -- reconnecting, attempt {}/{}", who, reason, attempts, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  auto stream = meeting_stream::LiveStream::open(side, std::move(transcript), rate);
  if (stream) log_meeting(fmt::format("streaming transcript reconnected ({}) -- the call is being written down again", who));
  return stream;
}

void send_cloud_piece(shell::App& app, std::shared_ptr<cloud_transcribe::CloudTranscriber> chunker,
                      cloud_transcribe::Piece piece, Speaker side) {
  auto body = [&app, chunker, side](cloud_transcribe::Piece p) {
    try {
      auto r = chunker->transcribe_piece(p, kChunkModel);
      if (!r) {
        log_meeting(fmt::format("cloud chunk failed ({}): {}", mic(side) ? "You" : "Others", r.error()));
        return;
      }
      std::string line = fmt::format("cloud chunk transcribed {}: {} chars", mic(side) ? "(mic)" : "", r->size());
      line = text::replace_all(std::move(line), " :", ":");
      log_meeting(line);
      const std::string all = chunker->text();
      (void)app.emit(mic(side) ? "meeting-cloud-transcript-me" : "meeting-cloud-transcript", all);
      merge_now(app, side, all);
    } catch (const std::exception& e) {
      log_meeting(fmt::format("cloud chunk failed ({}): {}", mic(side) ? "You" : "Others", e.what()));
    }
  };
  const uint64_t index = piece.index;
  try {
    std::thread(body, std::move(piece)).detach();
  } catch (const std::system_error& e) {
    log_meeting(fmt::format("cloud chunk failed ({}): {}", mic(side) ? "You" : "Others", e.what()));
    chunker->drop_piece(cloud_transcribe::Piece{index, {}});
  }
}

void save_cloud_transcript(shell::App& app, Speaker side, std::string_view cloud_text, uint64_t seconds) {
  auto audio = app.registry().try_state<meeting_audio::MeetingAudio>();
  if (!audio) return;
  auto id = audio->current_or_last_note_id();
  if (!id) {
    log_meeting("cloud transcript has no note to be saved into -- dropped");
    return;
  }
  auto store = app.registry().try_state<storage::Storage>();
  if (!store) return;
  storage::merge_cloud_transcript(*store, *id, side == Speaker::Others, cloud_text);
  const double minutes = static_cast<double>(seconds) / 60.0;
  log_meeting(fmt::format("cloud transcript saved: {} chars from {:.1f} minutes of audio (about ${:.3f})",
                          cloud_text.size(), minutes, minutes * 0.003));
  (void)app.emit("meeting-notes-changed", nullptr);
}

void finish_cloud(shell::App& app, CloudState& state) {
  const bool is_mic = mic(state.side);
  if (state.stream) {
    state.stream->finish();
    state.stream.reset();
  }
  if (state.batch) state.batch->finish();
  if (state.chunker) {
    if (state.stream_opened && !state.stream_given_up) {
      log_meeting(fmt::format("chunked cloud pass not needed ({}) -- the stream carried the whole call",
                              is_mic ? "microphone" : "system audio"));
      if (state.held) state.chunker->drop_piece(*state.held);
      state.held.reset();
    } else {
      if (state.held) {
        state.chunker->drop_piece(*state.held);
        state.held.reset();
      }
      // Pieces still out are waited for, so their text is filed too.
      state.chunker->wait_for_pieces(std::chrono::steady_clock::now() + kPiecesWait);
      if (auto piece = state.chunker->take_piece(true)) {
        auto r = state.chunker->transcribe_piece(*piece, kChunkModel);
        if (!r)
          log_meeting(fmt::format("final cloud chunk failed{}: {}", is_mic ? " (mic)" : "", r.error()));
        else
          log_meeting(is_mic ? "cloud transcription (microphone) finished" : "cloud transcription finished");
      }
      const std::string text = state.chunker->text();
      if (!text::trim(text).empty())
        save_cloud_transcript(app, state.side, text, state.chunker->seconds_sent.load());
      else
        log_meeting(fmt::format("cloud transcription ({}) produced no text -- keeping the on-device transcript",
                                is_mic ? "microphone" : "system audio"));
    }
  }
  if (state.counted) {
    --CLOUD_PASSES_RUNNING;
    state.counted = false;
  }
}

}  // namespace meeting_transcribe
