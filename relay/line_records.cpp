// Readers and writers of the line's records.
#include "relay/line_records.h"

#include "core/json.h"

namespace line {

namespace {

using commands::RecordReader;

template <class T>
Result<RecordReader> open(const json& v) {
  return RecordReader::open(v, T::record_name, T::fields);
}

// Members that are passed on exactly as sent keep their key order: the
// strict reader's values are sorted, so they are taken from an ordered
// reading of the same text, found by the same place.
const ordered_json* member_at(const ordered_json& record, std::string_view name, size_t index) {
  if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
  if (!record.is_object()) return nullptr;
  auto it = record.find(std::string(name));
  return it == record.end() ? nullptr : &*it;
}

void keep_order(TaskWire& t, const ordered_json& record) {
  if (const auto* steps = member_at(record, "steps", 5); steps && steps->is_array()) t.steps = *steps;
}

void keep_order(StatusWire& s, const ordered_json& record) {
  if (const auto* task = member_at(record, "task", 12); task && !task->is_null()) s.task = *task;
}

void keep_order(TaskListBody& b, const ordered_json& record) {
  const auto* tasks = member_at(record, "tasks", 0);
  if (!tasks || !tasks->is_array() || tasks->size() != b.tasks.size()) return;
  for (size_t i = 0; i < b.tasks.size(); ++i) keep_order(b.tasks[i], (*tasks)[i]);
}

template <class T>
void keep_order(T&, const ordered_json&) {}

}  // namespace

Result<Card> Card::read_record(const json& v) {
  auto r = TRY(open<Card>(v));
  Card c;
  c.id = TRY(r.field<std::string>("id"));
  c.brand = TRY(r.field<std::string>("brand"));
  c.last4 = TRY(r.field<std::string>("last4"));
  c.cap_purchase = TRY(r.field<int64_t>("cap_purchase"));
  c.cap_month = TRY(r.field<int64_t>("cap_month"));
  c.currency = TRY(r.field<std::string>("currency"));
  c.added_at = TRY(r.field<std::string>("added_at"));
  return c;
}

Result<Login> Login::read_record(const json& v) {
  auto r = TRY(open<Login>(v));
  Login l;
  l.site = TRY(r.field<std::string>("site"));
  l.signed_in_at = TRY(r.field<std::string>("signed_in_at"));
  l.last_used_at = TRY(r.field<std::optional<std::string>>("last_used_at"));
  return l;
}

Result<SyncCounts> SyncCounts::read_record(const json& v) {
  auto r = TRY(open<SyncCounts>(v));
  SyncCounts c;
  c.profile = TRY(r.field<bool>("profile"));
  c.people = TRY(r.field<uint64_t>("people"));
  c.loops = TRY(r.field<uint64_t>("loops"));
  c.meetings = TRY(r.field<uint64_t>("meetings"));
  c.notes = TRY(r.field<uint64_t>("notes"));
  c.procedures = TRY(r.field<uint64_t>("procedures"));
  return c;
}

Result<ThreadMessage> ThreadMessage::read_record(const json& v) {
  auto r = TRY(open<ThreadMessage>(v));
  ThreadMessage m;
  m.id = TRY(r.field<std::string>("id"));
  m.dir = TRY(r.field<std::string>("dir"));
  m.text = TRY(r.field<std::string>("text"));
  m.at = TRY(r.field<std::string>("at"));
  return m;
}

Result<StatusWire> StatusWire::read_record(const json& v) {
  auto r = TRY(open<StatusWire>(v));
  StatusWire s;
  s.configured = TRY(r.field<bool>("configured"));
  s.carrier = TRY(r.field<std::optional<bool>>("carrier"));
  s.number = TRY(r.field<std::string>("number"));
  s.state = TRY(r.field<std::string>("state"));
  s.code = TRY(r.field<std::optional<std::string>>("code"));
  s.phone_masked = TRY(r.field<std::optional<std::string>>("phone_masked"));
  s.linked_at = TRY(r.field<std::optional<std::string>>("linked_at"));
  s.messages = TRY(r.field<std::optional<int64_t>>("messages"));
  s.mac_online = TRY(r.field<std::optional<bool>>("mac_online"));
  s.synced_at = TRY(r.field<std::optional<std::string>>("synced_at"));
  s.synced = TRY(r.field_or<std::vector<std::string>>("synced", {}));
  s.logins = TRY(r.field_or<std::vector<Login>>("logins", {}));
  if (auto task = TRY(r.field<std::optional<json>>("task")); task && !task->is_null()) s.task = ordered_json(*task);
  s.agent_email = TRY(r.field<std::optional<std::string>>("agent_email"));
  s.cards = TRY(r.field_or<std::vector<Card>>("cards", {}));
  return s;
}

Result<WireReceipt> WireReceipt::read_record(const json& v) {
  auto r = TRY(open<WireReceipt>(v));
  WireReceipt w;
  w.amount_minor = TRY(r.field<int64_t>("amount_minor"));
  w.currency = TRY(r.field<std::string>("currency"));
  w.blob = TRY(r.field<std::string>("blob"));
  w.at = TRY(r.field<std::string>("at"));
  return w;
}

Result<TaskWire> TaskWire::read_record(const json& v) {
  auto r = TRY(open<TaskWire>(v));
  TaskWire t;
  t.id = TRY(r.field<std::string>("id"));
  t.state = TRY(r.field<std::string>("state"));
  t.title = TRY(r.field<std::string>("title"));
  t.site = TRY(r.field<std::optional<std::string>>("site"));
  t.step = TRY(r.field<int64_t>("step"));
  const json steps = TRY(r.field<json>("steps"));
  if (!steps.is_array()) return Unexpected(commands::invalid_type(steps, "a sequence"));
  t.steps = ordered_json(steps);
  t.started_at = TRY(r.field<std::string>("started_at"));
  t.ended_at = TRY(r.field<std::optional<std::string>>("ended_at"));
  t.outcome = TRY(r.field<std::optional<std::string>>("outcome"));
  t.pages = TRY(r.field<int64_t>("pages"));
  t.receipt = TRY(r.field<std::optional<WireReceipt>>("receipt"));
  return t;
}

Result<TaskListBody> TaskListBody::read_record(const json& v) {
  auto r = TRY(open<TaskListBody>(v));
  return TaskListBody{TRY(r.field<std::vector<TaskWire>>("tasks"))};
}

Result<ThreadRow> ThreadRow::read_record(const json& v) {
  auto r = TRY(open<ThreadRow>(v));
  ThreadRow row;
  row.id = TRY(r.field<std::string>("id"));
  row.dir = TRY(r.field<std::string>("dir"));
  row.blob = TRY(r.field<std::string>("blob"));
  row.at = TRY(r.field<std::string>("at"));
  return row;
}

Result<ThreadBody> ThreadBody::read_record(const json& v) {
  auto r = TRY(open<ThreadBody>(v));
  return ThreadBody{TRY(r.field<std::vector<ThreadRow>>("messages"))};
}

Result<PageRow> PageRow::read_record(const json& v) {
  auto r = TRY(open<PageRow>(v));
  PageRow row;
  row.site = TRY(r.field<std::string>("site"));
  row.chars = TRY(r.field<int64_t>("chars"));
  row.at = TRY(r.field<std::string>("at"));
  return row;
}

Result<PagesBody> PagesBody::read_record(const json& v) {
  auto r = TRY(open<PagesBody>(v));
  return PagesBody{TRY(r.field<std::vector<PageRow>>("pages"))};
}

template <commands::Record T>
Result<T> read_record_text(std::string_view text) {
  const commands::Args args = TRY(commands::parse_value_text(text));
  T out;
  {
    commands::DuplicateScope scope(args);
    out = TRY(commands::read_value(args.object, static_cast<T*>(nullptr)));
  }
  if constexpr (std::is_same_v<T, StatusWire> || std::is_same_v<T, TaskWire> || std::is_same_v<T, TaskListBody>)
    if (auto ordered = jsonx::parse_strict_ordered(text)) keep_order(out, *ordered);
  return out;
}

template Result<Card> read_record_text<Card>(std::string_view);
template Result<Login> read_record_text<Login>(std::string_view);
template Result<SyncCounts> read_record_text<SyncCounts>(std::string_view);
template Result<ThreadMessage> read_record_text<ThreadMessage>(std::string_view);
template Result<StatusWire> read_record_text<StatusWire>(std::string_view);
template Result<WireReceipt> read_record_text<WireReceipt>(std::string_view);
template Result<TaskWire> read_record_text<TaskWire>(std::string_view);
template Result<TaskListBody> read_record_text<TaskListBody>(std::string_view);
template Result<ThreadRow> read_record_text<ThreadRow>(std::string_view);
template Result<ThreadBody> read_record_text<ThreadBody>(std::string_view);
template Result<PageRow> read_record_text<PageRow>(std::string_view);
template Result<PagesBody> read_record_text<PagesBody>(std::string_view);

Result<std::vector<ThreadMessage>> read_thread_text(std::string_view text) {
  const commands::Args args = TRY(commands::parse_value_text(text));
  commands::DuplicateScope scope(args);
  return commands::read_value(args.object, static_cast<std::vector<ThreadMessage>*>(nullptr));
}

ordered_json to_json(const Card& c) {
  return ordered_json{{"id", c.id},           {"brand", c.brand},         {"last4", c.last4},
                      {"cap_purchase", c.cap_purchase}, {"cap_month", c.cap_month}, {"currency", c.currency},
                      {"added_at", c.added_at}};
}

ordered_json to_json(const Login& l) {
  return ordered_json{{"site", l.site}, {"signed_in_at", l.signed_in_at}, {"last_used_at", jsonx::or_null(l.last_used_at)}};
}

ordered_json to_json(const SyncCounts& c) {
  return ordered_json{{"profile", c.profile}, {"people", c.people}, {"loops", c.loops},
                      {"meetings", c.meetings}, {"notes", c.notes}, {"procedures", c.procedures}};
}

ordered_json to_json(const ThreadMessage& m) {
  return ordered_json{{"id", m.id}, {"dir", m.dir}, {"text", m.text}, {"at", m.at}};
}

ordered_json to_json(const PageReceipt& r) {
  return ordered_json{{"amount_minor", r.amount_minor}, {"currency", r.currency}, {"at", r.at},
                      {"merchant", r.merchant},         {"summary", r.summary},   {"order_id", jsonx::or_null(r.order_id)}};
}

ordered_json to_page_json(const TaskWire& t, const std::optional<PageReceipt>& receipt) {
  ordered_json o;
  o["id"] = t.id;
  o["state"] = t.state;
  o["title"] = t.title;
  o["site"] = jsonx::or_null(t.site);
  o["step"] = t.step;
  o["steps"] = t.steps;
  o["started_at"] = t.started_at;
  o["ended_at"] = jsonx::or_null(t.ended_at);
  o["outcome"] = jsonx::or_null(t.outcome);
  o["pages"] = t.pages;
  o["receipt"] = receipt ? to_json(*receipt) : ordered_json(nullptr);
  return o;
}

}  // namespace line
