#include "commands/sessions.h"

namespace velkor {

std::vector<CommandRow> session_rows() { return {}; }

std::vector<std::string> saved_session_names() { return {}; }
std::vector<std::string> snippet_names() { return {}; }

}  // namespace velkor
