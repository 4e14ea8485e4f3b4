#include "platform/pulse.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

namespace pulse {

namespace {

struct Query {
  bool done = false;
  bool failed = false;
  std::vector<int> pids;
  // Sources that monitor a playback device: streams from them are not a
  // microphone.
  std::map<uint32_t, bool> monitor_source;
  std::vector<std::pair<uint32_t, int>> streams;
  int pending = 0;
};

void on_source(pa_context*, const pa_source_info* i, int eol, void* u) {
  auto* q = static_cast<Query*>(u);
  if (eol < 0) q->failed = true;
  if (eol) {
    --q->pending;
    return;
  }
  q->monitor_source[i->index] = i->monitor_of_sink != PA_INVALID_INDEX;
}

void on_output(pa_context*, const pa_source_output_info* i, int eol, void* u) {
  auto* q = static_cast<Query*>(u);
  if (eol < 0) q->failed = true;
  if (eol) {
    --q->pending;
    return;
  }
  const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (pid) q->streams.emplace_back(i->source, std::atoi(pid));
}

// Lists the sources (and, when asked, the recording streams) within a
// second; none when the sound server cannot be asked.
std::optional<Query> ask_server(bool with_streams) {
  pa_mainloop* ml = pa_mainloop_new();
  if (!ml) return std::nullopt;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "quillet-mic-check");
  Query q;
  bool asked = false;
  std::optional<Query> out;
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) break;
      if (st == PA_CONTEXT_READY && !asked) {
        asked = true;
        q.pending = with_streams ? 2 : 1;
        pa_operation_unref(pa_context_get_source_info_list(ctx, on_source, &q));
        if (with_streams) pa_operation_unref(pa_context_get_source_output_info_list(ctx, on_output, &q));
      }
      if (asked && q.pending == 0) {
        if (!q.failed) out = std::move(q);
        break;
      }
      // Wake at least every 20 ms to look at the deadline.
      if (pa_mainloop_prepare(ml, 20000) < 0 || pa_mainloop_poll(ml) < 0 || pa_mainloop_dispatch(ml) < 0) break;
    }
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(ml);
  return out;
}

}  // namespace

std::optional<std::vector<int>> recording_pids() {
  auto q = ask_server(true);
  if (!q) return std::nullopt;
  std::vector<int> pids;
  for (auto [source, pid] : q->streams)
    if (!q->monitor_source[source]) pids.push_back(pid);
  return pids;
}

bool has_microphone() {
  auto q = ask_server(false);
  if (!q) return false;
  for (auto [index, monitor] : q->monitor_source)
    if (!monitor) return true;
  return false;
}

}  // namespace pulse
