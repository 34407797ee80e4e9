#include "driver/slash.h"

#include "agent/agent.h"
#include "commands/table.h"
#include "platform/text.h"
#include "term/screens.h"

namespace velkor {

void print_goodbye(const Agent& agent) {
  GoodbyeInfo info;
  info.session_start = agent.session_start;
  info.total_turns = agent.total_turns;
  info.total_tools = agent.total_tools;
  print_goodbye(info);
}

bool handle_slash(const std::string& line, Agent& agent,
                  const std::map<std::string, CommandHandler>& table) {
  auto find = [&](const std::string& key) -> CommandHandler {
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
  };
  auto [word, rest] = split_first_word(line);
  std::string command = to_lower_ascii(word);
  if (command == "/exit" || command == "/quit") {
    print_goodbye(agent);
    throw ExitRequest{};
  }
  if (!strip(rest).empty()) {
    std::string key = command + " " + split_ws(rest).front();
    if (CommandHandler handler = find(key)) {
      handler(agent, "");
      return true;
    }
  }
  if (CommandHandler handler = find(command)) {
    handler(agent, rest);
    return true;
  }
  return false;
}

}  // namespace velkor
