#include "hooks/tool_names.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(HookToolNames, CommonNamesAndInputs) {
  struct Case {
    const char* tool;
    const char* args;
    const char* name;
    const char* input;
  } cases[] = {
      {"read_file", R"({"path": "src/a.c"})", "Read", R"({"file_path": "/w/src/a.c"})"},
      {"read_file", R"({"path": "/etc/x", "start_line": 10, "end_line": 19})", "Read",
       R"({"file_path": "/etc/x", "offset": 10, "limit": 10})"},
      {"write_file", R"({"path": "b.txt", "content": "hi", "append": true})", "Write",
       R"({"file_path": "/w/b.txt", "content": "hi"})"},
      {"patch_file", R"({"path": "c", "old_str": "a", "new_str": "b"})", "Edit",
       R"({"file_path": "/w/c", "old_string": "a", "new_string": "b"})"},
      {"multi_patch", R"({"path": "c", "patches": [{"old_str": "a", "new_str": "b"}]})", "Edit",
       R"({"file_path": "/w/c", "edits": [{"old_string": "a", "new_string": "b"}]})"},
      {"insert_lines", R"({"path": "c", "after_line": 0, "content": "x"})", "Edit",
       R"({"file_path": "/w/c", "new_string": "x"})"},
      {"run_command", R"({"command": "ls", "timeout": 2.5})", "Bash",
       R"({"command": "ls", "timeout": 2500})"},
      {"run_command", R"({"command": "ls", "timeout": 1e300})", "Bash", R"({"command": "ls"})"},
      {"search_files", R"({"pattern": "TODO", "file_glob": "*.c"})", "Grep",
       R"({"pattern": "TODO", "path": "/w", "glob": "*.c"})"},
      {"find_files", R"({"root": "src", "name_pattern": "*.h"})", "Glob",
       R"({"pattern": "*.h", "path": "/w/src"})"},
      {"glob_read", R"({"pattern": "**/*.ts"})", "Glob", R"({"pattern": "**/*.ts", "path": "/w"})"},
      {"read_url", R"({"url": "https://x.test/"})", "WebFetch", R"({"url": "https://x.test/"})"},
      {"http_request", R"({"url": "https://x.test/", "method": "POST"})", "WebFetch",
       R"({"url": "https://x.test/", "method": "POST"})"},
      {"delete_path", R"({"path": "x"})", "delete_path", R"({"path": "x"})"},
      {"mcp__files__read", R"({"p": 1})", "mcp__files__read", R"({"p": 1})"},
      {"read_file", R"([1, 2])", "Read", "{}"},
      {"list_files", R"("odd")", "list_files", "{}"},
  };
  for (const Case& c : cases) {
    CommonCall call = common_call(c.tool, parse_json(c.args), "/w");
    EXPECT_EQ(call.name, c.name) << c.tool << " " << c.args;
    EXPECT_EQ(call.input, parse_json(c.input)) << c.tool << " " << c.args << "\n"
                                               << dump_wire(call.input);
  }
}

}  // namespace
}  // namespace velkor
