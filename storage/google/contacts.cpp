// The contacts mirror and the lookups by name and address: a contact's
// one-line summary, the contact search, the address of a name across the
// contacts and what the memory recorded, the name of an address, and
// everyone whose name holds a word.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "storage/google/google.h"
#include "storage/google/inner.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using namespace google_detail;

namespace {

constexpr size_t kGmailSenderRows = 200;
constexpr size_t kSubjectChars = 60;

// The first line of a list of lines (the whole text when it has one).
std::string first_line(std::string_view lines) { return std::string(held::lines_of(lines).front()); }

std::string replace_line_breaks(std::string_view lines) {
  auto parts = held::lines_of(lines);
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string join_present(const std::vector<std::string>& parts, std::string_view separator) {
  std::vector<std::string_view> present;
  for (const auto& p : parts)
    if (!p.empty()) present.push_back(p);
  return fmt::format("{}", fmt::join(present, separator));
}

// "{title} at {org}", or whichever of the two is there.
std::string role_of(std::string_view title, std::string_view org, bool bare_org) {
  if (!title.empty() && !org.empty()) return fmt::format("{} at {}", title, org);
  if (!title.empty()) return std::string(title);
  if (!org.empty()) return bare_org ? std::string(org) : fmt::format("at {}", org);
  return {};
}

std::optional<std::string> first_email_identity(const Storage& store, std::string_view person_key) {
  for (auto& identity : person_identities(store, person_key))
    if (identity.kind == "email") return std::move(identity.value);
  return std::nullopt;
}

}  // namespace

bool google::name_has_word(std::string_view w, std::string_view text) {
  auto words = text::alnum_words(text::to_lower(text));
  return std::find(words.begin(), words.end(), w) != words.end();
}

void google::add_named_person(std::vector<NamedPerson>& list, std::string_view name,
                              std::optional<std::string_view> email, std::string_view source) {
  std::string clean = text::trim(name);
  std::optional<std::string> address;
  if (email) {
    address = text::to_lower(text::trim(*email));
    if (address->find('@') == std::string::npos) address.reset();
  }
  for (auto& entry : list) {
    if (address ? entry.email == address : (!entry.email && text::ascii_iequal(entry.name, clean))) {
      if (address && entry.source.find(source) == std::string::npos) entry.source += fmt::format("; {}", source);
      return;
    }
  }
  list.push_back(NamedPerson{std::move(clean), std::move(address), std::string(source)});
}

void upsert_gcontact(const Storage& store, std::string_view resource, std::string_view name, std::string_view emails,
                     std::string_view phones, std::string_view org, std::string_view title, std::string_view birthday,
                     bool other) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO google_contacts (resource, name, emails, phones, org, title, birthday, other) "
                     "VALUES (?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(resource) DO UPDATE SET name = excluded.name, "
                     "emails = excluded.emails, phones = excluded.phones, org = excluded.org, "
                     "title = excluded.title, birthday = excluded.birthday, other = excluded.other",
                     [&](sql::Stmt& st) {
                       st.bind(1, resource);
                       st.bind(2, name);
                       st.bind(3, emails);
                       st.bind(4, phones);
                       st.bind(5, org);
                       st.bind(6, title);
                       st.bind(7, birthday);
                       st.bind(8, int64_t{other ? 1 : 0});
                     });
}

std::optional<std::string> gcontact_line(const Storage& store, std::string_view name) {
  std::string wanted = text::trim(name);
  if (text::char_count(wanted) < 3) return std::nullopt;
  struct Row {
    std::string emails, org, title, birthday;
  };
  auto rows = read_rows(store,
                        "SELECT emails, org, title, birthday FROM google_contacts WHERE name = ?1 COLLATE NOCASE "
                        "ORDER BY other ASC, length(org) + length(title) DESC LIMIT 1",
                        [&](sql::Stmt& st) { st.bind(1, wanted); },
                        [](const sql::Stmt& st) -> std::optional<Row> {
                          auto emails = text_col(st, 0), org = text_col(st, 1), title = text_col(st, 2),
                               birthday = text_col(st, 3);
                          if (!emails || !org || !title || !birthday) return std::nullopt;
                          return Row{std::move(*emails), std::move(*org), std::move(*title), std::move(*birthday)};
                        });
  if (rows.empty()) return std::nullopt;
  const Row& r = rows.front();
  std::vector<std::string> parts = {role_of(text::trim(r.title), text::trim(r.org), false), first_line(r.emails),
                                    r.birthday.empty() ? std::string() : fmt::format("birthday {}", r.birthday)};
  std::string line = join_present(parts, "; ");
  if (line.empty()) return std::nullopt;
  return fmt::format("Google Contacts: {}", line);
}

GcontactSearch gcontact_search(const Storage& store, std::string_view query, int64_t limit) {
  GcontactSearch out;
  std::string q = text::to_lower(text::trim(query));
  // Matched literally: the query is the assistant's text, not a pattern.
  std::string inside = fmt::format("%{}%", like_escape(q)), starting = like_escape(q) + "%";
  auto guard = db_lock::lock(store.db());
  for (auto [other, count] : {std::pair{int64_t{0}, &out.saved}, std::pair{int64_t{1}, &out.other}})
    *count = read_int(guard.conn(), "SELECT COUNT(*) FROM google_contacts WHERE other = ?1",
                      [&, &other = other](sql::Stmt& st) { st.bind(1, other); })
                 .value_or(0);
  out.lines = read_rows(
      guard.conn(),
      "SELECT name, emails, phones, org, title, birthday, other FROM google_contacts "
      "WHERE ?1 = '' OR lower(name) LIKE ?2 ESCAPE '\\' OR lower(emails) LIKE ?2 ESCAPE '\\' "
      "OR lower(org) LIKE ?2 ESCAPE '\\' "
      "ORDER BY other ASC, (lower(name) LIKE ?3 ESCAPE '\\') DESC, name COLLATE NOCASE LIMIT ?4",
      [&](sql::Stmt& st) {
        st.bind(1, q);
        st.bind(2, inside);
        st.bind(3, starting);
        st.bind(4, limit);
      },
      [](const sql::Stmt& st) -> std::optional<std::string> {
        auto name = text_col(st, 0), emails = text_col(st, 1), phones = text_col(st, 2), org = text_col(st, 3),
             title = text_col(st, 4), birthday = text_col(st, 5);
        auto other = int_col(st, 6);
        if (!name || !emails || !phones || !org || !title || !birthday || !other) return std::nullopt;
        std::vector<std::string> parts = {name->empty() ? std::string("(no name)") : *name,
                                          role_of(*title, *org, true),
                                          replace_line_breaks(*emails),
                                          replace_line_breaks(*phones),
                                          birthday->empty() ? std::string() : fmt::format("birthday {}", *birthday),
                                          *other == 1 ? std::string("emailed, not saved") : std::string()};
        return fmt::format("- {}", join_present(parts, " · "));
      });
  return out;
}

std::optional<std::string> gcontact_email_for_name(const Storage& store, std::string_view name) {
  std::string wanted = text::trim(name);
  if (wanted.find('@') != std::string::npos) return text::to_lower(wanted);
  if (text::char_count(wanted) < 2) return std::nullopt;
  auto first_emails = [&](sqlite3* conn, std::string_view query, std::string_view value) {
    return read_rows(conn, query, [&](sql::Stmt& st) { st.bind(1, value); },
                     [](const sql::Stmt& st) { return text_col(st, 0); });
  };
  auto guard = db_lock::lock(store.db());
  auto exact = first_emails(guard.conn(),
                            "SELECT emails FROM google_contacts WHERE name = ?1 COLLATE NOCASE AND emails != '' "
                            "ORDER BY other ASC LIMIT 1",
                            wanted);
  if (!exact.empty()) return first_line(exact.front());
  // A first name finds the shortest full name that begins with it.
  auto by_first_name = first_emails(guard.conn(),
                                    "SELECT emails FROM google_contacts WHERE name LIKE ?1 ESCAPE '\\' "
                                    "AND emails != '' ORDER BY other ASC, length(name) LIMIT 1",
                                    like_escape(wanted) + " %");
  if (!by_first_name.empty()) return first_line(by_first_name.front());
  return std::nullopt;
}

std::optional<std::string> gcontact_name_for_email(const Storage& store, std::string_view email) {
  std::string e = text::to_lower(text::trim(email));
  if (e.empty()) return std::nullopt;
  // The address must be one whole line of the contact's list.
  auto names = read_rows(store,
                         "SELECT name FROM google_contacts WHERE (char(10) || lower(emails) || char(10)) "
                         "LIKE ?1 ESCAPE '\\' AND name != '' ORDER BY other ASC LIMIT 1",
                         [&](sql::Stmt& st) { st.bind(1, "%\n" + like_escape(e) + "\n%"); },
                         [](const sql::Stmt& st) { return text_col(st, 0); });
  if (names.empty()) return std::nullopt;
  return std::move(names.front());
}

std::optional<std::string> known_email_for_name(const Storage& store, std::string_view name) {
  if (auto found = gcontact_email_for_name(store, name)) return found;
  std::string wanted = text::trim(name);
  if (text::char_count(wanted) < 2) return std::nullopt;
  std::vector<std::string> keys;
  if (auto person = find_person_by_name(store, wanted)) keys.push_back(std::move(*person));
  keys.push_back("name:" + text::to_lower(wanted));
  for (const auto& key : keys)
    if (auto email = first_email_identity(store, key)) return text::to_lower(*email);
  return std::nullopt;
}

std::vector<google::NamedPerson> people_named(const Storage& store, std::string_view name) {
  std::vector<google::NamedPerson> out;
  auto words = text::split_white(text::trim(name));
  std::string w = words.empty() ? std::string() : text::to_lower(words.front());
  if (text::char_count(w) < 3) return out;
  std::string inside = fmt::format("%{}%", like_escape(w));
  auto bind_inside = [&](sql::Stmt& st) { st.bind(1, inside); };
  using Pair = std::pair<std::string, std::string>;
  auto text_pair = [](const sql::Stmt& st) -> std::optional<Pair> {
    auto a = text_col(st, 0), b = text_col(st, 1);
    if (!a || !b) return std::nullopt;
    return Pair{std::move(*a), std::move(*b)};
  };

  auto contacts = read_rows(store,
                            "SELECT name, emails FROM google_contacts WHERE lower(name) LIKE ?1 ESCAPE '\\' "
                            "ORDER BY other ASC, length(name)",
                            bind_inside, text_pair);
  for (const auto& [contact, emails] : contacts) {
    if (!google::name_has_word(w, contact)) continue;
    std::string address = first_line(emails);
    if (address.empty()) google::add_named_person(out, contact, std::nullopt, "in Google Contacts, with no email");
    else google::add_named_person(out, contact, address, "in Google Contacts");
  }

  for (const auto& person : list_people_you_know(store)) {
    if (!google::name_has_word(w, person.display_name)) continue;
    auto address = first_email_identity(store, person.person_id);
    std::string source = person.relations.empty()
                             ? std::string("in memory")
                             : fmt::format("in memory as the user's {}", person.relations.front().value);
    google::add_named_person(out, person.display_name, address, source);
  }

  auto identities = read_rows(store,
                              "SELECT person_key, value FROM person_identities WHERE kind = 'email' "
                              "AND lower(person_key) LIKE ?1 ESCAPE '\\' ORDER BY seen_at DESC",
                              bind_inside, text_pair);
  for (const auto& [key, value] : identities) {
    std::string_view who = key;
    if (who.starts_with("name:")) who.remove_prefix(5);
    if (google::name_has_word(w, who)) google::add_named_person(out, who, value, "in memory");
  }

  struct Mail {
    std::string content;
    int64_t ts = 0;
  };
  auto mails = read_rows(store,
                         fmt::format("SELECT e.content, e.ts_utc FROM events e JOIN google_gmail_seen g "
                                     "ON g.event_id = e.id WHERE lower(e.content) LIKE ?1 ESCAPE '\\' "
                                     "ORDER BY e.ts_utc DESC LIMIT {}",
                                     kGmailSenderRows),
                         [&](sql::Stmt& st) { st.bind(1, "%\nfrom: %" + like_escape(w) + "%<%>%"); },
                         [](const sql::Stmt& st) -> std::optional<Mail> {
                           auto content = text_col(st, 0);
                           auto ts = int_col(st, 1);
                           if (!content || !ts) return std::nullopt;
                           return Mail{std::move(*content), *ts};
                         });
  for (const auto& mail : mails) {
    std::string from = google::header_value(mail.content, "From:");
    auto lt = from.rfind('<');
    if (lt == std::string::npos) continue;
    std::string_view sender = std::string_view(from).substr(0, lt);
    if (!google::name_has_word(w, sender)) continue;
    std::string_view address = std::string_view(from).substr(lt + 1);
    while (address.ends_with('>')) address.remove_suffix(1);
    std::string subject = text::first_chars(google::header_value(mail.content, "Subject:"), kSubjectChars);
    google::add_named_person(out, sender, address,
                             fmt::format("wrote \"{}\" on {}", subject, day_label(mail.ts)));
  }
  return out;
}

std::vector<PersonIdentity> person_identities(const Storage& store, std::string_view person_key) {
  return read_rows(store,
                   "SELECT kind, value, source FROM person_identities WHERE person_key = ?1 ORDER BY seen_at DESC",
                   [&](sql::Stmt& st) { st.bind(1, person_key); },
                   [](const sql::Stmt& st) -> std::optional<PersonIdentity> {
                     auto kind = text_col(st, 0), value = text_col(st, 1), source = text_col(st, 2);
                     if (!kind || !value || !source) return std::nullopt;
                     return PersonIdentity{std::move(*kind), std::move(*value), std::move(*source)};
                   });
}

}  // namespace storage
