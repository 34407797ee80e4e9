#include "driver/slash.h"

#include "agent/agent.h"
#include "commands/table.h"
#include "platform/text.h"
#include "term/screens.h"

namespace velkor {

void print_goodbye(const Agent& agent) {
  GoodbyeInfo info;
  info.session_start = agent.session_start;
  info.turns = agent.total_turns;
  info.tool_calls = agent.total_tools;
  print_goodbye(info);
}

bool handle_slash(const std::string& line, Agent& agent) {
  auto [word, rest] = split_first_word(line);
  std::string command = to_lower_ascii(word);
  if (command == "/exit" || command == "/quit") {
    print_goodbye(agent);
    throw ExitRequest{};
  }
  if (!strip(rest).empty()) {
    std::string key = command + " " + split_ws(rest).front();
    if (CommandHandler handler = find_command(key)) {
      handler(agent, "");
      return true;
    }
  }
  if (CommandHandler handler = find_command(command)) {
    handler(agent, rest);
    return true;
  }
  return false;
}

}  // namespace velkor
