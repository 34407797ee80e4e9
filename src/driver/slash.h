// The slash-line dispatcher.
#pragma once

#include <string>

namespace velkor {

class Agent;

// Thrown by the exit words after the goodbye screen; the main loop ends the process with status 0.
struct ExitRequest {};

// Dispatches one line that starts with "/": the exit words print the goodbye screen and raise
// ExitRequest; a two-word key ("/models all") is tried before the one-word key, with any further
// words dropped. Returns false when no command matched.
bool handle_slash(const std::string& line, Agent& agent);

// The goodbye screen for this agent.
void print_goodbye(const Agent& agent);

}  // namespace velkor
