// The system message that starts every request: identity, working rules, the local date and time,
// the working directory and the project memory.
#pragma once

#include <ctime>
#include <string>

namespace velkor {

std::string build_system_prompt(const std::string& workdir, const std::string& memory_notes = "");
// The same with a fixed time, for tests.
std::string build_system_prompt_at(std::time_t now, const std::string& workdir,
                                   const std::string& memory_notes = "");

}  // namespace velkor
