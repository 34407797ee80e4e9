#include "provider/hermes.h"

#include <gtest/gtest.h>

#include <set>

namespace velkor {
namespace {

bool known(const std::string& name) {
  static const std::set<std::string> tools = {"read_file", "write_file", "list_dir", "run_command"};
  return tools.count(name) > 0;
}

struct Case {
  const char* why;
  std::string input;
  std::string text;
  std::vector<ToolCall> calls;
};

TEST(HermesExtract, EmbeddedToolCallTable) {
  const Case cases[] = {
      {"fenced block, tag and keys in capitals",
       "Let me look.\n```JSON\n{\"Name\": \"read_file\", \"Arguments\": {\"path\": \"a.txt\"}}\n```"
       "\nThen more.  ",
       "Let me look.\n\nThen more.",
       {{"jc_0", "read_file", Json{{"path", "a.txt"}}}}},
      {"unknown tool in the first block uses up no number; both blocks vanish",
       "```json\n{\"tool\": \"fly\", \"args\": {}}\n```\nand\n"
       "```\n{\"function\": \"list_dir\", \"parameters\": {\"path\": \".\"}}\n```",
       "and",
       {{"jc_0", "list_dir", Json{{"path", "."}}}}},
      {"broken arguments of a fenced block",
       "```json\n{\"name\": \"read_file\", \"arguments\": {path: a}}\n```",
       "",
       {{"jc_0", "read_file", Json::object()}}},
      {"arguments before the name",
       "```json\n{\"arguments\": {\"path\": \"a\"}, \"name\": \"read_file\"}\n```",
       "```json\n{\"arguments\": {\"path\": \"a\"}, \"name\": \"read_file\"}\n```",
       {}},
      {"further members after the arguments",
       "```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}, \"id\": 1}\n```",
       "```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}, \"id\": 1}\n```",
       {}},
      {"an array of calls",
       "```json\n[{\"name\": \"read_file\", \"arguments\": {}}]\n```",
       "```json\n[{\"name\": \"read_file\", \"arguments\": {}}]\n```",
       {}},
      {"a badly ended block stretches into the next one",
       "```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}, \"x\": 1}\n```\ntext\n"
       "```json\n{\"name\": \"write_file\", \"arguments\": {\"path\": \"b\"}}\n```",
       "",
       {{"jc_0", "read_file", Json::object()}}},
      {"fenced block of unknown tools stays beside an accepted tagged call",
       "```json\n{\"name\": \"fly\", \"arguments\": {}}\n```\n<tool_call>\n<function=read_file>\n"
       "<parameter=path>a.txt</parameter>\n</function>\n</tool_call>",
       "```json\n{\"name\": \"fly\", \"arguments\": {}}\n```",
       {{"hc_0", "read_file", Json{{"path", "a.txt"}}}}},
      {"parameter values: JSON when they are JSON, else trimmed text; later names replace",
       "<function=write_file><parameter=n>42</parameter><parameter=flag> true </parameter>"
       "<parameter=q>\"quoted\"</parameter><parameter=path> /tmp/a b.txt\n</parameter>"
       "<parameter=msg>Hello world.</parameter><parameter=empty></parameter>"
       "<parameter=list>[1, \"x\"]</parameter><parameter=none>null</parameter>"
       "<parameter=n>43</parameter></function>",
       "",
       {{"hc_0", "write_file",
         Json{{"n", 43},
              {"flag", true},
              {"q", "quoted"},
              {"path", "/tmp/a b.txt"},
              {"msg", "Hello world."},
              {"empty", ""},
              {"list", Json::array({1, "x"})},
              {"none", nullptr}}}}},
      {"tagged call whose body is a JSON object",
       "Running.\n<tool_call>\n<function=run_command>\n{\"command\": \"ls -la\"}\n</function>\n"
       "</tool_call>\n",
       "Running.",
       {{"hc_0", "run_command", Json{{"command", "ls -la"}}}}},
      {"unknown tool with parameters or a JSON body is still accepted",
       "<function=mystery>{\"a\": 1}</function> <function=other><parameter=b>2</parameter>"
       "</function>",
       "",
       {{"hc_0", "mystery", Json{{"a", 1}}}, {"hc_1", "other", Json{{"b", 2}}}}},
      {"known tool with an empty or broken body gets an empty object",
       "<tool_call><function=list_dir></function></tool_call>"
       "<tool_call><function=read_file>{broken</function></tool_call>",
       "",
       {{"hc_0", "list_dir", Json::object()}, {"hc_1", "read_file", Json::object()}}},
      {"unknown tool with an empty body is dropped, yet its text goes",
       "<tool_call><function=nope></function></tool_call> mid "
       "<tool_call><function=list_dir></function></tool_call>",
       "mid",
       {{"hc_0", "list_dir", Json::object()}}},
      {"only dropped calls: the reply stays as it was",
       " <function=nope> </function>\n",
       " <function=nope> </function>\n",
       {}},
      {"a skipped match uses up no number",
       "<function=nope></function><function=read_file></function><function=list_dir>"
       "</function>",
       "",
       {{"hc_0", "read_file", Json::object()}, {"hc_1", "list_dir", Json::object()}}},
      {"<tool_call> without its closing tag: the function element is taken by the bare form",
       "<tool_call>\n<function=read_file>\n<parameter=path>x</parameter>\n</function>",
       "<tool_call>",
       {{"hc_0", "read_file", Json{{"path", "x"}}}}},
      {"the outer form's body ends at the </function> that closes the element",
       "<tool_call><function=run_command><parameter=command>echo '</function>'</parameter>"
       "</function></tool_call>",
       "",
       {{"hc_0", "run_command", Json{{"command", "echo '</function>'"}}}}},
      {"outer matches are used and bare ones left alone",
       "<tool_call><function=list_dir></function></tool_call>\n<function=read_file></function>",
       "<function=read_file></function>",
       {{"hc_0", "list_dir", Json::object()}}},
      {"tag names are case-sensitive",
       "<Function=read_file></Function> <TOOL_CALL><function=read_file></FUNCTION></TOOL_CALL>",
       "<Function=read_file></Function> <TOOL_CALL><function=read_file></FUNCTION></TOOL_CALL>",
       {}},
      {"no call: unchanged, white space included",
       "  A plain reply with `code` and ```\nfences\n```\n",
       "  A plain reply with `code` and ```\nfences\n```\n",
       {}},
  };
  for (const Case& c : cases) {
    HermesResult r = _extract_hermes_tool_calls(c.input, known);
    EXPECT_EQ(r.text, c.text) << c.why;
    EXPECT_EQ(r.calls, c.calls) << c.why;
  }
}

TEST(HermesExtract, ParseParamsDropsOnlyUnknownToolsWithoutArguments) {
  EXPECT_EQ(_parse_hermes_params("read_file", "  ", known), Json::object());
  EXPECT_EQ(_parse_hermes_params("nope", "  ", known), std::nullopt);
  EXPECT_EQ(_parse_hermes_params("nope", "{\"a\": [1]}", known), (Json{{"a", Json::array({1})}}));
  EXPECT_EQ(_parse_hermes_params("nope", "[1]", known), std::nullopt);
  EXPECT_EQ(_parse_hermes_params("nope", "<parameter=x>y</parameter>", known), (Json{{"x", "y"}}));
}

TEST(HermesExtract, InvalidUtf8AndLongTextsNeverFail) {
  // Invalid bytes next to a call do not hide it; a call with invalid bytes inside is not taken.
  std::string bad = "\xff\xfe <function=read_file><parameter=p>x</parameter></function>";
  HermesResult r = _extract_hermes_tool_calls(bad, known);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].arguments, (Json{{"p", "x"}}));
  std::string inside = "<function=read_file><parameter=p>\xc3</parameter></function>";
  r = _extract_hermes_tool_calls(inside, known);
  EXPECT_EQ(r.text, inside);

  std::string many;
  for (int i = 0; i < 2000; ++i) many += "```json\n{\"name\": \"read_file\", \"arguments\": {";
  r = _extract_hermes_tool_calls(many, known);
  EXPECT_EQ(r.text, many);
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace velkor
