#include "term/ask.h"

#include "platform/line_editor.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {

std::optional<std::string> ask_line(const std::string& prompt) {
  out_flush();
  LineResult answer = read_line(prompt);
  if (answer.kind != LineResult::Kind::line) return std::nullopt;
  return answer.text;
}

bool ask_yes_no(const std::string& prompt) {
  out_flush();
  LineResult answer = read_line(prompt);
  if (answer.kind == LineResult::Kind::interrupted) p();
  if (answer.kind != LineResult::Kind::line) return false;
  std::string a = to_lower_ascii(strip(answer.text));
  return a == "y" || a == "yes";
}

std::optional<std::string> ask_secret(const std::string& prompt) {
  out_flush();
  LineResult answer = read_secret(prompt);
  if (answer.kind != LineResult::Kind::line) return std::nullopt;
  return answer.text;
}

}  // namespace velkor
