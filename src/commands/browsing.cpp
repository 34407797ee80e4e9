#include "commands/browsing.h"

namespace velkor {

std::vector<CommandRow> browsing_rows() { return {}; }

}  // namespace velkor
