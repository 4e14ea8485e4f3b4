// The mail classification job: ignored senders and known noise left out,
// the model's triage, the shadow classifier's tally, mail items and the
// bookings they carry; and the two producers of the job.
#include "relay/mail.h"

#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/embeddings.h"
#include "relay/message_fields.h"
#include "relay/recognisers.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

namespace mail {
namespace {

using json = nlohmann::json;

constexpr size_t kChunkRows = 20;
constexpr int64_t kChunkStepMs = 20'000;
constexpr int64_t kChunkCapMs = 3'600'000;
constexpr int64_t kWeekMs = 604'800'000;
constexpr std::string_view kCategories[] = {"security", "billing", "delivery", "event", "work"};

bool is_category(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::find(std::begin(kCategories), std::end(kCategories), s) != std::end(kCategories);
}

std::optional<int64_t> int64_of(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v.get<uint64_t>());
  return std::nullopt;
}

std::optional<std::string> string_of(const json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<MailRow> read_rows(const json& messages) {
  std::vector<MailRow> rows;
  for (const auto& m : messages)
    if (auto fields = message_fields(m)) {
      auto& [sender, text, at] = *fields;
      rows.push_back({std::move(sender), std::move(text), at});
    }
  return rows;
}

std::string label_text(const std::optional<std::string>& label) { return label.value_or("noise"); }

void install_prompt() {
  static std::once_flag once;
  std::call_once(once, [] { storage::set_mail_triage_instructions([] { return std::string(TRIAGE_PROMPT); }); });
}

struct Tally {
  int predictions = 0, agreed = 0, wrongly_dropped = 0, wrongly_kept = 0;
};

}  // namespace

std::string prompt_version() { return vhash::hex16(vhash::fnv1a64(TRIAGE_PROMPT)); }

std::string utc_offset_text(int64_t now_ms) {
  const time_t t = static_cast<time_t>(now_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  const long off = local.tm_gmtoff;
  const long mins = (off < 0 ? -off : off) / 60;
  return fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', mins / 60, mins % 60);
}

std::string excerpt(std::string_view text_in) {
  std::string t;
  bool space = false;
  for (size_t i = 0; i < text_in.size();) {
    const size_t at = i;
    const int32_t c = text::decode_next(text_in, i);
    if (text::is_white_space(c)) {
      space = true;
      continue;
    }
    if (space && !t.empty()) t += ' ';
    space = false;
    t.append(text_in.substr(at, i - at));
  }
  for (size_t i = 20; i <= 140 && i < t.size(); ++i)
    if (t[i] == '.' || t[i] == '!' || t[i] == '?') return t.substr(0, i + 1);
  if (text::char_count(t) < 141) return t;
  // The last space starting before byte 141, else byte 140 moved back to the
  // start of the character it falls in.
  size_t cut = t.rfind(' ', 140);
  std::string out = cut == std::string::npos ? text::cut_bytes(t, 140) : t.substr(0, cut);
  out = text::trim(out);
  if (!(out.ends_with('.') || out.ends_with('!') || out.ends_with('?'))) out += "…";
  return out;
}

Result<void> classify_batch(shell::App& app, const json& payload, const ClassifyServices& services) {
  install_prompt();
  auto store_ptr = app.registry().try_state<storage::Storage>();
  if (!store_ptr) return fail("mail classify: the database is not open");
  const storage::Storage& store = *store_ptr;

  std::optional<int64_t> event_id;
  if (payload.is_object())
    if (auto it = payload.find("event_id"); it != payload.end()) event_id = int64_of(*it);
  if (!event_id) return fail("missing event_id");
  const std::string app_name = string_of(payload, "app_name").value_or("");
  const auto account_id = string_of(payload, "account_id");
  const auto site = string_of(payload, "site");
  auto messages = payload.find("messages");
  if (messages == payload.end() || !messages->is_array()) return {};
  std::vector<MailRow> rows = read_rows(*messages);
  if (rows.empty()) return {};

  {
    // The candidates carry their row's place in the event id.
    std::vector<storage::MailCandidate> candidates;
    for (size_t i = 0; i < rows.size(); ++i)
      candidates.push_back({rows[i].sender, rows[i].text, static_cast<int64_t>(i)});
    auto kept = TRY(storage::drop_ignored_mail_senders(store, std::move(candidates)));
    std::vector<MailRow> left;
    for (const auto& c : kept) left.push_back(rows[static_cast<size_t>(c.event_id)]);
    rows = std::move(left);
  }
  if (rows.empty()) return {};

  const int64_t now = vclock::get().now_ms();
  const size_t before = rows.size();
  std::erase_if(rows, [&](const MailRow& r) { return storage::is_known_mail_noise(store, r.sender, r.text, now); });
  if (rows.size() < before)
    vlog::info("mail", "{} of {} row(s) already known noise -- not re-classified", before - rows.size(), before);
  if (rows.empty()) return {};

  std::vector<std::vector<float>> embeddings;
  std::vector<std::optional<storage::MailPrediction>> predictions;
  for (const auto& r : rows) {
    embeddings.push_back(embeddings::embed(fmt::format("{}\n{}", r.sender, r.text)));
    predictions.push_back(storage::predict_mail_label(store, embeddings.back()));
  }

  std::vector<std::pair<int64_t, std::pair<std::string, std::string>>> numbered;
  for (size_t i = 0; i < rows.size(); ++i) numbered.push_back({static_cast<int64_t>(i), {rows[i].sender, rows[i].text}});
  const std::string reply = text::trim(TRY(deliberation::classify_mail(numbered, utc_offset_text(now))));
  auto parsed = jsonx::parse_lenient(reply);
  if (!parsed) {
    auto strict = jsonx::parse_strict(reply);
    return std::unexpected(unparseable_error(strict ? "not a JSON value" : strict.error(), reply));
  }
  std::vector<json> items;
  if (parsed->is_object())
    if (auto it = parsed->find("items"); it != parsed->end() && it->is_array()) items.assign(it->begin(), it->end());

  const auto indexes = row_indexes(items);
  int noise = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!indexes.contains(static_cast<int64_t>(i))) {
      storage::remember_mail_noise(store, rows[i].sender, rows[i].text, now);
      ++noise;
    }
  if (noise > 0) vlog::info("mail", "remembered {} row(s) as noise -- near-identical repeats will skip the model", noise);

  Tally tally;
  for (size_t i = 0; i < rows.size(); ++i) {
    const json* item = nullptr;
    for (const auto& it : items)
      if (it.is_object() && it.contains("row_index") && int64_of(it["row_index"]) == static_cast<int64_t>(i)) {
        item = &it;
        break;
      }
    std::optional<std::string> label;
    if (item && item->contains("category") && (*item)["category"].is_string())
      label = (*item)["category"].get<std::string>();
    storage::record_mail_example(store, embeddings[i], label, now);
    const auto& p = predictions[i];
    if (!p) continue;
    ++tally.predictions;
    vlog::info("mail/shadow", "row {}: model={} knn={} ({:.0f}% confident)", i, label_text(label), label_text(p->label),
               p->confidence * 100.0);
    const bool model_noise = item == nullptr;
    if (!p->label && model_noise) ++tally.agreed;
    else if (!p->label) ++tally.wrongly_dropped;
    else if (model_noise) ++tally.wrongly_kept;
    else if (p->label == label) ++tally.agreed;
  }
  const int64_t examples = storage::mail_example_count(store);
  if (tally.predictions > 0)
    vlog::info("mail/shadow",
               "{}/{} agreed | would have WRONGLY DROPPED {} | wrongly kept {} | {} labelled examples so far",
               tally.agreed, tally.predictions, tally.wrongly_dropped, tally.wrongly_kept, examples);
  else
    vlog::info("mail/shadow", "not predicting yet -- {} labelled example(s), need 60", examples);

  int surfaced = 0;
  bool loops_changed = false;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto index = item.contains("row_index") ? int64_of(item["row_index"]) : std::nullopt;
    if (!index || *index < 0 || *index >= static_cast<int64_t>(rows.size())) continue;
    if (!item.contains("category") || !is_category(item["category"])) continue;
    const MailRow& row = rows[static_cast<size_t>(*index)];
    auto ignored = storage::is_mail_sender_ignored(store, row.sender);
    if (!ignored || *ignored) continue;
    std::string summary;
    if (auto s = item.find("summary"); s != item.end() && s->is_string()) summary = text::trim(s->get<std::string>());
    if (summary.empty()) summary = excerpt(row.text);
    if (summary.empty()) continue;

    const std::string category = item["category"].get<std::string>();
    storage::NewMailItem m;
    m.source_event_id = *event_id;
    m.app_name = app_name;
    m.category = category;
    m.sender = row.sender;
    m.summary = summary;
    m.raw_excerpt = row.text;
    m.created_at = row.ts_utc;
    m.watch_sender = row.sender;
    if (auto w = item.find("resolve_watch_topic"); w != item.end() && w->is_string())
      if (auto topic = text::trim(w->get<std::string>()); !topic.empty()) m.watch_topic = topic;
    if ((category == "work" || category == "event") && services.deadline_from_label)
      if (auto label = event_ts_label_of(item)) m.event_ts = services.deadline_from_label(*label, row.ts_utc);
    m.account_id = account_id;
    m.site = site;
    const bool from_person = item.contains("from_person") && item["from_person"] == true;
    auto id = storage::insert_mail_item(store, m);
    if (!id) {
      vlog::info("mail", "mail item not stored: {}", id.error());
      continue;
    }
    if (!*id) continue;
    if (from_person) storage::set_mail_item_from_person(store, **id, true);
    ++surfaced;
    std::optional<Booking> booking;
    if (auto meeting = item.find("meeting"); meeting != item.end()) booking = read_booking(*meeting, row.text, now);
    if (booking)
      loops_changed |= apply_calendar_booking(store, app_name, *event_id, row.text, *booking, now);
    else
      loops_changed |= invitation_replies(store, app_name, *event_id, row.text, now);
  }

  vlog::info("mail", "classified batch of {} -> {} surfaced (categories: {})", rows.size(), surfaced,
             R"(["delivery", "work", "billing", "event", "security"])");
  if (loops_changed) {
    (void)app.emit("tasks-changed");
    if (services.after_loops_changed) services.after_loops_changed();
  }
  if (surfaced > 0) (void)app.emit("mail-items-changed");
  return {};
}

void queue_classify(const storage::Storage& store, int64_t source_event_id, std::string_view app_name,
                    std::optional<std::string_view> account_id, std::optional<std::string_view> site,
                    const std::vector<MailRow>& rows) {
  if (rows.empty()) return;
  const int64_t queued = storage::queued_job_count(store, "classify_mail");
  const int64_t now = vclock::get().now_ms();
  for (size_t i = 0, chunk = 0; i < rows.size(); i += kChunkRows, ++chunk) {
    json messages = json::array();
    for (size_t j = i; j < std::min(rows.size(), i + kChunkRows); ++j)
      messages.push_back({{"sender", rows[j].sender}, {"text", rows[j].text}, {"ts_utc", rows[j].ts_utc}});
    json payload = {{"event_id", source_event_id},
                    {"app_name", std::string(app_name)},
                    {"account_id", account_id ? json(std::string(*account_id)) : json(nullptr)},
                    {"site", site ? json(std::string(*site)) : json(nullptr)},
                    {"messages", std::move(messages)}};
    if (storage::has_queued_job(store, "classify_mail", storage::job_payload_text(payload))) continue;
    const int64_t delay =
        chunk == 0 ? 0 : std::min<int64_t>((queued + static_cast<int64_t>(chunk)) * kChunkStepMs, kChunkCapMs);
    storage::enqueue_job_with_priority(store, "classify_mail", payload, now + delay, chunk == 0 ? 2 : 0);
  }
}

void reclassify_for_rules(const storage::Storage& store) {
  install_prompt();
  const std::string version = prompt_version();
  if (store.get_string_setting("mail_reclassified_for_rules") == version) return;
  store.set_string_setting("mail_reclassified_for_rules", version);
  const int64_t now = vclock::get().now_ms();

  struct Group {
    std::string app_name, title, url;
    int64_t event_id = 0;
    std::vector<MailRow> rows;
  };
  std::vector<Group> groups;
  std::map<std::tuple<std::string, std::string, std::string>, size_t> at;
  size_t handed = 0;
  for (const auto& m : storage::mail_rows_never_kept(store, now - kWeekMs)) {
    const auto web = m.conversation_url.empty() ? std::nullopt : storage::web_app_name(m.conversation_url);
    const bool mail = conversations::is_mail_thread(m.filed_as_mail, m.app_name, m.conversation_title) ||
                      (web && (*web == "Outlook" || *web == "Gmail"));
    if (!mail) continue;
    auto key = std::make_tuple(m.app_name, m.conversation_title, m.conversation_url);
    auto [it, fresh] = at.try_emplace(key, groups.size());
    if (fresh) groups.push_back({m.app_name, m.conversation_title, m.conversation_url, 0, {}});
    Group& g = groups[it->second];
    g.event_id = std::max(g.event_id, m.source_event_id);
    g.rows.push_back({m.sender, m.text, m.ts_utc});
    ++handed;
  }
  for (const auto& g : groups) {
    const auto account = conversations::mail_account_of(g.app_name, g.title);
    std::optional<std::string> site;
    if (storage::is_browser_app(g.app_name)) {
      if (!g.url.empty()) site = storage::web_app_name(g.url);
      if (!site) site = conversations::messaging_app_name(g.title);
    }
    queue_classify(store, g.event_id, g.app_name,
                   account ? std::optional<std::string_view>(*account) : std::nullopt,
                   site ? std::optional<std::string_view>(*site) : std::nullopt, g.rows);
  }
  vlog::info("mail", "rules changed: {} row(s) from the last week queued to be judged again", handed);
}

}  // namespace mail
