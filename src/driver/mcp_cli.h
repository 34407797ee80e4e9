// `velkor mcp ...` at the shell:
//   velkor mcp list [--json]                 the configured servers, without starting any
//   velkor mcp probe <name> [--json]         starts one, lists its tools; exit 0 when it answered
//                                            tools/list, 1 otherwise
//   velkor mcp probe-url <url> [--call TOOL] [--args JSON] [--json]
//                                            the same for a Streamable HTTP URL, and one call
// A project server not yet approved is not started by probe. Exit 2 for a malformed command line.
#pragma once

namespace velkor {

int mcp_command_main(int argc, char** argv);  // argv[0] is "mcp"

}  // namespace velkor
