#pragma once
// The morning brief's choice of what to talk about: candidates from loops,
// statuses and waiting mail, dropped or scored by fixed rules whose every
// contribution is a typed reason, at most four picked, and the numbered
// situation report the model turns into speech. Also the record of what a
// brief named and the settling of what became of each item.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace briefing {

enum class Kind : uint8_t { Task, Reply, Meeting, Status, Mail };

// "TASK", "REPLY", "MEETING", "SPOTTED (not on your list)", "MAIL".
std::string_view report_label(Kind k);
// The item-kind word of the briefing records: "task", "reply", ...
std::string_view kind_word(Kind k);
double threshold(Kind k);

enum class SuppressionKind : uint8_t { OnList, ClosedLoop, ClosedAfter, Settled, NotBriefable, Ignored, Promoted };
struct Suppression {
  SuppressionKind kind;
  std::optional<std::string> task_id;  // OnList, ClosedLoop, ClosedAfter, Promoted
};

enum class ReasonKind : uint8_t {
  OverdueDays,
  DueWithinHours,
  MeetingInHours,
  WaitingDays,
  UsuallyAnswerWithinHours,
  PendingDays,
  PersonMatters,
  OpenWithPerson,
  ActRatePct,
  LooksUnwanted,
  Emphasized,
  SlotFit,
  RepeatedNoAction,
  LowConfidence,
  NotOnList,
};

struct Reason {
  ReasonKind kind;
  int64_t value = 0;       // days, hours, count or percent; hours for MeetingInHours
  bool prep_thin = false;  // MeetingInHours only
  // The report text ("overdue by 3 days").
  std::string text() const;
};

// The stored form of a reason list: compact JSON, e.g.
// [{"OverdueDays":3},"PersonMatters",{"MeetingInHours":{"hours":2,"prep_thin":true}}].
std::string reasons_json(const std::vector<Reason>& reasons);

enum class Slot : uint8_t { Morning, Afternoon, Evening };
std::string_view slot_word(Slot s);
// 5 to 11 morning, 12 to 16 afternoon, else evening.
Slot slot_for_hour(int hour);

struct Candidate {
  std::optional<int64_t> when, since, until;
  std::optional<Suppression> suppressed;
  std::string key;
  std::string title;
  std::vector<Reason> reasons;
  std::optional<std::string> task_id, person_id, who, source, deadline_label, origin, status_kind;
  int64_t at = 0;
  int64_t touched = 0;
  double score = 0.0;
  bool low_confidence = false;
  bool prep_thin = false;
  Kind kind = Kind::Task;
};

struct Selection {
  std::vector<Candidate> picked;
  std::vector<Candidate> all;
  std::string text;
  int64_t open_tasks = 0;
  Slot slot = Slot::Morning;
};

// Reads only; deterministic for a database state and a time.
Selection select(const storage::Storage& store, int64_t now, Slot slot);

std::string item_line(size_t number, const Candidate& c, int64_t now);
bool same_day(int64_t a, int64_t b);
// a falls on the day after b's.
bool is_tomorrow(int64_t a, int64_t b);
// "today", "yesterday", a weekday 2 to 6 days back, else "7 March"; "an
// unknown date" when the time has no local date.
std::string day_label(int64_t t, int64_t now);
bool same_person(const Candidate& c, const std::optional<std::string>& person_id,
                 const std::optional<std::string>& name);
bool similar_text(std::string_view a, std::string_view b);
bool instruction_matches(std::string_view instruction, const Candidate& c);

// Writes one record per picked item, and the "brief_delivered" mark.
void record_briefed(const storage::Storage& store, const std::vector<Candidate>& picked, std::string_view channel,
                    int64_t at);
// Settles the briefed items whose fate is known, "ignored" after 48 hours;
// how many outcomes were written.
int settle_outcomes(const storage::Storage& store, int64_t now);

}  // namespace briefing
