// /help: the grouped command reference. Its rows name the commands of the table (and the forms
// that handlers recognise in their rest, such as "/snippet save <n>").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

struct HelpSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> rows;  // command text, description
};

// The sections in the order of the screen.
std::vector<HelpSection> help_sections();

void cmd_help(Agent& agent, const std::string& rest);

}  // namespace velkor
