// The command table: every slash command text mapped to its handler. Keys are lower case, one
// word ("/help") or two words separated by one blank ("/models all"). Handlers take the agent and
// the rest of the line, report by printing, and let unexpected failures escape to the main loop.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velkor {

class Agent;

using CommandHandler = void (*)(Agent& agent, const std::string& rest);

const std::map<std::string, CommandHandler>& SLASH_HANDLERS();
// Looks a key up; nullptr when the table has no such command.
CommandHandler find_command(const std::string& key);
// Every key of the table, sorted.
std::vector<std::string> command_names();

void cmd_help(Agent& agent, const std::string& rest);
void cmd_config(Agent& agent, const std::string& rest);
void cmd_credits(Agent& agent, const std::string& rest);
void cmd_run(Agent& agent, const std::string& rest);

}  // namespace velkor
