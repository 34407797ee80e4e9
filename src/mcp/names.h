// The names under which a server's tools are offered to the model: "mcp__<server>__<tool>", with
// every character outside [A-Za-z0-9_-] replaced by "_", at most 64 characters (the providers'
// limit). A name that would be longer is cut and ends in "_" and eight hexadecimal digits of the
// SHA-256 of "<server>/<tool>", so two long names that share a beginning stay apart. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr std::size_t kMaxToolNameLength = 64;

// `text` with every character outside [A-Za-z0-9_-] (each byte of a multi-byte one) as "_".
std::string sanitize_name_part(std::string_view text);

// The row name of `tool` of `server`.
std::string mcp_tool_name(std::string_view server, std::string_view tool);

// The same with the hash suffix whatever the length: for a tool whose plain name is taken by
// another tool of the server (two names that differ only in replaced characters).
std::string mcp_tool_name_hashed(std::string_view server, std::string_view tool);

// The origin of the rows of `server`: "mcp:<server>".
std::string mcp_origin(std::string_view server);

}  // namespace velkor
