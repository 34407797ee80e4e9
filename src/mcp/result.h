// A tool server's answer to a call made into the text the model gets.
//
// `content` items: "text" items are joined with line feeds; "image" and "audio" become
// "[image <mime>, <n> bytes]" (the providers here take tool results as text only); a
// "resource_link" becomes "[resource link: <uri>]" with its name; an embedded "resource" its text
// after a "[resource: <uri>]" line, or "[resource <uri>, <mime>, <n> bytes]" for a blob. Without
// any text, "structuredContent" is given as JSON. `isError` true makes it a failed result.
//
// Long results are capped at 50,000 characters; the whole text is written to a file under
// `~/.velkor_mcp/` (owner-only) and its path ends the capped text.
//
// Pure apart from cap_result_text, which writes the file. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/json_text.h"

namespace velkor {

inline constexpr std::size_t kMaxResultChars = 50000;

struct McpCallOutput {
  bool ok = true;
  std::string text;
};

// The text of a tools/call result.
McpCallOutput convert_call_result(const Json& result);

// The decoded size of base64 text (padding and line breaks not counted).
std::size_t base64_decoded_size(const std::string& data);

// `text` itself when it has at most `max_chars` characters; else its first `max_chars` characters
// and a line naming the file under `dir` that holds the whole text. When the file cannot be
// written the line says so instead. `stem` names the file ("<stem>-<time>-<n>.txt").
std::string cap_result_text(const std::string& text, const std::string& dir,
                            const std::string& stem, std::size_t max_chars = kMaxResultChars);

// The folder of capped results: ~/.velkor_mcp.
std::string mcp_home_dir();

}  // namespace velkor
