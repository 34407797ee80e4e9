#include "tools/registry.h"

#include <gtest/gtest.h>

#include "platform/json_text.h"
#include "platform/text.h"
#include "tool_test_support.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

using tooltest::TempDir;

TEST(BuiltinTools, WireFormMatchesTheGoldenFileByteForByte) {
  std::string golden =
      tooltest::get(std::string(VELKOR_SOURCE_DIR) + "/src/tools/testdata/tool_defs.wire.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dump_wire(builtin_tools().schemas()), golden);
}

// Adding a built-in tool is one row: whatever it lacks shows here, not as a silent fallback.
TEST(BuiltinTools, EveryRowIsComplete) {
  const ToolSet& set = builtin_tools();
  ASSERT_EQ(set.size(), 21u);
  for (const ToolRow& row : set.rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.schema()["function"]["name"], row.name);
    EXPECT_TRUE(row.impl);
    EXPECT_FALSE(row.display.label.empty());
    EXPECT_FALSE(row.display.icon.empty());
    EXPECT_FALSE(row.display.colour.empty());
    EXPECT_TRUE(row.origin.empty());
  }
  EXPECT_TRUE(set.contains("glob_read"));
  EXPECT_FALSE(set.contains("shell"));
  EXPECT_EQ(set.find("Read_File"), nullptr);
  std::vector<std::string> destructive;
  for (const ToolRow& row : set.rows())
    if (row.tool_class == ToolClass::destructive) destructive.push_back(row.name);
  EXPECT_EQ(destructive, (std::vector<std::string>{"delete_path", "move_path"}));
}

TEST(ToolSet, RowsComeAndGoAndTheSchemasFollow) {
  ToolSet set = builtin_tool_set();
  ToolRow extra{"extra",
                [] {
                  return Json{{"type", "function"}, {"function", {{"name", "extra"}}}};
                },
                [](const Json&, const std::string&) { return TR(true, "x"); },
                {"🔌", "", "Extra", nullptr},
                ToolClass::outside,
                false,
                "server"};
  set.add(extra);
  ASSERT_EQ(set.schemas().size(), 22u);
  EXPECT_EQ(set.schemas().back()["function"]["name"], "extra");
  EXPECT_EQ(set.find("extra")->origin, "server");

  // A name that is taken keeps its row; a row without what it needs is refused.
  ToolRow clash = extra;
  clash.name = "read_file";
  EXPECT_THROW(set.add(clash), ToolSetError);
  EXPECT_EQ(set.find("read_file")->display.label, "Read");
  ToolRow unlabelled = extra;
  unlabelled.name = "quiet";
  unlabelled.display.label = "";
  EXPECT_THROW(set.add(unlabelled), ToolSetError);
  ToolRow no_impl = extra;
  no_impl.name = "empty";
  no_impl.impl = nullptr;
  EXPECT_THROW(set.add(no_impl), ToolSetError);
  EXPECT_EQ(set.size(), 22u);

  EXPECT_EQ(set.remove_origin("server"), 1u);
  EXPECT_FALSE(set.remove("extra"));
  EXPECT_EQ(dump_wire(set.schemas()), dump_wire(builtin_tools().schemas()));
  EXPECT_TRUE(set.remove("hash_file"));
  EXPECT_EQ(set.schemas().size(), 20u);
}

TEST(ToolResult, PreviewDefaultsToDataButAnEmptyPreviewStaysEmpty) {
  TR plain(true, "text");
  EXPECT_EQ(plain.preview, "text");
  TR silent(true, "text", "");
  EXPECT_EQ(silent.preview, "");
}

TEST(RunTool, UnknownNamesRunNothing) {
  TempDir wd;
  for (std::string name : {"shell", "", "read_file "}) {
    TR r = run_tool(name, Json::object({{"path", "x"}}), wd.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.data, "Unknown tool: " + name);
  }
}

// Each crash result starts with the message line, then the trace from run_tool down, ending with
// the kind of failure and its message.
struct CrashCase {
  std::string tool;
  Json args;
  std::string first_line;
  std::string last_line;
};

TEST(RunTool, FailuresBecomeCrashResultsWithATrace) {
  TempDir wd;
  std::vector<CrashCase> cases = {
      {"read_file", Json::object(), "Tool crash: 'path'", "KeyError: 'path'"},
      {"read_file", Json::array({"a.txt"}),
       "Tool crash: tool arguments must be a JSON object, not array",
       "TypeError: tool arguments must be a JSON object, not array"},
      {"write_file", "just text", "Tool crash: tool arguments must be a JSON object, not string",
       ""},
      {"list_files", 42, "Tool crash: tool arguments must be a JSON object, not integer", ""},
      {"read_file", Json::object({{"path", 7}}),
       "Tool crash: argument 'path' must be a string, not integer 7", ""},
      {"read_file", Json::object({{"path", nullptr}}), "Tool crash: 'path'", ""},
      {"copy_path", Json::object({{"src", "a"}}), "Tool crash: 'dest'", ""},
      {"diff_files", Json::object({{"path_b", "a"}}), "Tool crash: 'path_a'", ""},
      {"http_request", Json::object(), "Tool crash: 'url'", ""},
      {"http_request", Json::object({{"url", "http://127.0.0.1:1/"}, {"method", 5}}),
       "Tool crash: argument 'method' must be a string, not integer 5", ""},
      {"read_file", Json::object({{"path", "a"}, {"start_line", 2.5}}),
       "Tool crash: argument 'start_line' must be an integer, not number 2.5", ""},
      {"run_command", Json::object({{"command", "true"}, {"timeout", "10"}}),
       "Tool crash: argument 'timeout' must be a number, not string", ""},
      {"glob_read", Json::object({{"pattern", "/etc/*"}}),
       "Tool crash: Non-relative patterns are unsupported: '/etc/*'", ""},
      {"multi_patch", Json::object({{"path", "a"}, {"patches", "x"}}),
       "Tool crash: argument 'patches' must be an array, not string", ""},
      {"delete_path", Json::object({{"path", std::string("a\0.bak", 6)}}),
       "Tool crash: embedded null byte", "ValueError: embedded null byte"},
      {"run_command", Json::object({{"command", std::string("echo a\0; rm b", 14)}}),
       "Tool crash: embedded null byte", ""},
  };
  tooltest::put(wd / "a", "x\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    TR r = run_tool(c.tool, c.args, wd.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.preview, r.data);
    auto lines = split_lines(r.data);
    ASSERT_GE(lines.size(), 4u) << r.data;
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[1], "Trace (outermost step first):");
    EXPECT_EQ(lines[2], "  run_tool(\"" + c.tool + "\")");
    EXPECT_EQ(lines[3], "  impl_" + c.tool);
    if (!c.last_line.empty()) {
      EXPECT_EQ(lines.back(), c.last_line);
    }
  }
}

TEST(RunTool, TraceNamesTheArgumentThatFailed) {
  TempDir wd;
  TR r = run_tool("read_file", Json::object(), wd.path());
  EXPECT_EQ(r.data,
            "Tool crash: 'path'\n"
            "Trace (outermost step first):\n"
            "  run_tool(\"read_file\")\n"
            "  impl_read_file\n"
            "  argument 'path'\n"
            "KeyError: 'path'");
}

TEST(RunTool, WriteManyKeepsFilesWrittenBeforeAnElementWithoutPath) {
  TempDir wd;
  Json args = {{"files", Json::array({Json{{"path", "one.txt"}, {"content", "1"}},
                                      Json{{"content", "2"}}})}};
  TR r = run_tool("write_many", args, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(starts_with(r.data, "Tool crash: 'path'\n"));
  EXPECT_EQ(tooltest::get(wd / "one.txt"), "1");
}

TEST(RunTool, NullOptionalArgumentsTakeTheirDefaults) {
  TempDir wd;
  tooltest::put(wd / "f.txt", "a\nb\n");
  TR r =
      run_tool("read_file", Json{{"path", "f.txt"}, {"start_line", nullptr}, {"end_line", nullptr}},
               wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "a\nb\n");
  r = run_tool("run_command", Json{{"command", "echo hi"}, {"timeout", nullptr}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "hi");
}

TEST(RunTool, ResultTextIsAlwaysValidUtf8) {
  TempDir wd;
  // A file name that is not UTF-8 reaches the result through the listing.
  tooltest::put(wd.path() + "/bad\xff.txt", "x");
  TR r = run_tool("list_files", Json::object(), wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(is_valid_utf8(r.data));
  EXPECT_NE(r.data.find("bad\xEF\xBF\xBD.txt"), std::string::npos) << r.data;
}

}  // namespace
}  // namespace velkor
