#pragma once
// Clean-up rules for the lists the commands count and store: loops done
// since a time, entries a site list covers, and the hosts of addresses.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/loops/loops.h"

namespace commands {

// The loops whose status is "done" with a completion time at or after
// `since`, in list order; loops without a completion time are left out.
std::vector<std::reference_wrapper<const storage::Task>> loops_done_since(const std::vector<storage::Task>& loops,
                                                                          int64_t since);
// The entries that `sites` does not cover (a listed site or a subdomain of
// one, both taken as hosts), in order.
std::vector<std::string> without_listed_entries(std::vector<std::string> entries, const std::vector<std::string>& sites);
// The host of each entry, entries without one dropped.
std::vector<std::string> hosts_of(const std::vector<std::string>& entries);

}  // namespace commands
