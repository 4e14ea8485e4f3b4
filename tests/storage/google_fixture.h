#pragma once
// A real store with a clock the test moves, and short ways to put calendar
// events, Gmail-derived events, Drive files and contacts in it.
#include <string>

#include <fmt/format.h>

#include "events_fixture.h"
#include "storage/google/google.h"

namespace google_test {

using namespace storage_test;

class GoogleStore : public EventStore {
 protected:
  // A timed event of calendar "c" with a call link.
  storage::google::GcalEvent gcal(const std::string& id, int64_t start, int64_t end,
                                  std::optional<std::string> link = "https://meet.example/abc-defg-hij") {
    storage::google::GcalEvent e;
    e.id = id;
    e.calendar_id = "c";
    e.title = "Event " + id;
    e.start_ms = start;
    e.end_ms = end;
    e.meet_link = std::move(link);
    return e;
  }
  void put(const storage::google::GcalEvent& e) { storage::upsert_gcal_event(s, e); }

  // A mail the Gmail sync kept: its event (text and time) and its record.
  int64_t gmail(const std::string& message_id, const std::string& content, int64_t ts) {
    int64_t id = add_at(ts, "Gmail", content, std::string_view("Subject - Gmail"));
    storage::mark_gmail_seen(s, message_id, "thread-" + message_id, id, ts);
    return id;
  }

  void contact(const std::string& resource, const std::string& name, const std::string& emails, bool other = false,
               const std::string& org = "", const std::string& title = "", const std::string& birthday = "",
               const std::string& phones = "") {
    storage::upsert_gcontact(s, resource, name, emails, phones, org, title, birthday, other);
  }

  storage::google::GdriveFile drive(const std::string& id, const std::string& name, const std::string& mime,
                                    int64_t modified) {
    return storage::google::GdriveFile{id, name, mime, modified, "Ann Lee", "https://docs.example/" + id,
                                       "text of " + name};
  }
};

}  // namespace google_test
