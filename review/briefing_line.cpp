// The morning brief's overnight line.
#include "review/briefing_line.h"

namespace watches {

nlohmann::json to_json(const BriefingLine& l) {
  return nlohmann::json{{"source", l.source}, {"label", l.label}, {"value", l.value}, {"change", l.change},
                        {"up", l.up},         {"from", l.from},   {"url", l.url}};
}

}  // namespace watches
