// The system message that starts every request: identity, working rules, the local date and time,
// the working directory, the project instructions and the project memory.
//
// Without instructions the memory block sits between the working directory and the rules; with
// them, the instructions follow the rules and the memory comes last, after them.
#pragma once

#include <ctime>
#include <string>

namespace velkor {

// `instructions` is the block of ProjectInstructions::prompt_block ("" for none).
std::string build_system_prompt(const std::string& workdir, const std::string& memory_notes = "",
                                const std::string& instructions = "");
// The same with a fixed time, for tests.
std::string build_system_prompt_at(std::time_t now, const std::string& workdir,
                                   const std::string& memory_notes = "",
                                   const std::string& instructions = "");

}  // namespace velkor
