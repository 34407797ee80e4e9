/*
 * Drives /snippet through saving, deleting, listing and inserting, and checks the printed lines,
 * the conversation and the snippets file in the home folder. A test either saves from an assistant
 * message through the command or writes the file by hand, which allows entries the command itself
 * would not write, such as a bare number. Unlike a failed /save, a failed snippet write is
 * expected to leave the handler as an exception.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/completion.h"
#include "commands/sessions.h"
#include "platform/errors.h"
#include "sessions_fixture.h"

namespace velkor {
namespace {

using test::message;
using test::ok_line;
using test::read_text;
using test::red_line;
using test::write_text;

class Snippets : public test::SessionCommands {
 protected:
  // Spelled out instead of calling _SNIPPETS_FILE, so the tests also pin the file's place and
  // name.
  std::string file() const { return home / ".velkor_snippets.json"; }
  // The "saved" values of the file, replaced by "T" so the rest compares exactly.
  std::string file_without_times() const {
    // The pattern accepts only a well-formed time, with or without the fraction. A malformed one
    // would stay in the text and fail the comparison.
    return std::regex_replace(read_text(file()),
                              std::regex(R"("saved": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?")"),
                              "\"saved\": \"T\"");
  }
};

TEST_F(Snippets, SaveTakesTheLatestAssistantTextAndWritesTheExactFile) {
  Json call = {
      {"id", "c1"}, {"type", "function"}, {"function", {{"name", "x"}, {"arguments", "{}"}}}};
  // Only the second of the six messages qualifies. Searching back from the end, the save must pass
  // over a missing content, a null content, a tool message and an empty assistant text.
  agent.messages = Json::array(
      {message("user", "q"), message("assistant", "first line\nna\xC3\xAFve\n"),
       message("assistant", ""), message("tool", "tool text"),
       Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}},
       Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}}});
  // Blanks around the name are stripped but the two inside it stay. The text ends in a line feed,
  // so the empty remainder makes it 3 lines.
  EXPECT_EQ(run(cmd_snippet, "save  my  note "), ok_line("Saved snippet 'my  note' (3 lines)"));
  EXPECT_EQ(file_without_times(),
            "{\n"
            "  \"my  note\": {\n"
            "    \"content\": \"first line\\nna\\u00efve\\n\",\n"
            "    \"lang\": \"\",\n"
            "    \"saved\": \"T\"\n"
            "  }\n"
            "}");
}

TEST_F(Snippets, SavingAgainReplacesInPlaceAndDeleteRemoves) {
  agent.messages = Json::array({message("assistant", "one")});
  run(cmd_snippet, "save a");
  run(cmd_snippet, "save b");
  agent.messages.push_back(message("assistant", "two"));
  EXPECT_EQ(run(cmd_snippet, "save a"), ok_line("Saved snippet 'a' (1 lines)"));
  Json saved = parse_json(read_text(file()));
  ASSERT_EQ(saved.size(), 2u);
  // "a" was saved before "b" and replaced after it; assigning to an existing key keeps its
  // position.
  EXPECT_EQ(saved.begin().key(), "a");
  EXPECT_EQ(saved["a"]["content"], "two");
  EXPECT_EQ(snippet_names(), (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(run(cmd_snippet, "del a"), ok_line("Deleted snippet 'a'"));
  EXPECT_EQ(run(cmd_snippet, "del a"), red_line("Snippet 'a' not found."));
  EXPECT_EQ(run(cmd_snippet, "del"), red_line("Snippet '' not found."));
  EXPECT_EQ(parse_json(read_text(file())).size(), 1u);
}

TEST_F(Snippets, CommandPathsAndTheirLines) {
  // The entry called "save" is there to show that the subcommand wins: that word alone prints the
  // usage line. "empty" has no content and "odd" is not an object, yet both can be inserted as
  // empty text, counted as 1 line.
  write_text(file(),
             "{\"code\": {\"content\": \"x = 1\\ny = 2\\n\", \"lang\": \"python\"}, "
             "\"save\": {\"content\": \"s\"}, \"empty\": {}, \"odd\": 7}");
  struct Case {
    std::string rest;
    std::string out;
  } cases[] = {
      {"save", red_line("Usage: /snippet save <name>")},
      {"save   ", red_line("Usage: /snippet save <name>")},
      {"save x", red_line("No assistant message to save.")},
      {"missing", red_line("Snippet 'missing' not found. /snippet to list.")},
      {"code", ok_line("Inserted snippet 'code' into context (3 lines)")},
      {"code and the rest", ok_line("Inserted snippet 'code' into context (3 lines)")},
      {"empty", ok_line("Inserted snippet 'empty' into context (1 lines)")},
      {"odd", ok_line("Inserted snippet 'odd' into context (1 lines)")},
  };
  for (const auto& tc : cases) EXPECT_EQ(run(cmd_snippet, tc.rest), tc.out) << tc.rest;
  // Four cases insert: "code" twice, "empty" and "odd". The refused ones must add nothing.
  ASSERT_EQ(agent.messages.size(), 4u);
  EXPECT_EQ(agent.messages[0], message("user", "[Snippet: code]\n\nx = 1\ny = 2\n"));
  EXPECT_EQ(agent.messages[1], agent.messages[0]);
  EXPECT_EQ(agent.messages[2], message("user", "[Snippet: empty]\n\n"));
  EXPECT_TRUE(fake.client->requests.empty());  // nothing is sent until the next task
}

TEST_F(Snippets, ListShowsNameLinesAndLanguage) {
  EXPECT_EQ(run(cmd_snippet, ""), "\x1b[90m  No snippets saved. Use /snippet save <name>\x1b[0m\n");
  // "code" is padded with 16 blanks to 20 columns. The second name has 25 characters and is shown
  // in full. The escape character shows as ^[, so "bad^[" takes 5 columns and gets 15 blanks.
  write_text(file(),
             "{\"code\": {\"content\": \"a\\nb\", \"lang\": \"python\"}, "
             "\"a name longer than twenty\": {\"content\": \"\"}, \"bad\\u001b\": 1}");
  EXPECT_EQ(run(cmd_snippet, "  "),
            "\n"
            "\x1b[96m\x1b[1m  Saved Snippets\x1b[0m\n"
            "\x1b[90m  ────────────────────────────────────────\x1b[0m\n"
            "  \x1b[93m\x1b[1mcode                \x1b[0m \x1b[90m2 lines  python\x1b[0m\n"
            "  \x1b[93m\x1b[1ma name longer than twenty\x1b[0m \x1b[90m1 lines  \x1b[0m\n"
            "  \x1b[93m\x1b[1mbad^[               \x1b[0m \x1b[90m1 lines  \x1b[0m\n"
            "\x1b[90m  /snippet <name> to insert · /snippet save <name> to save\x1b[0m\n"
            "\n");
}

TEST_F(Snippets, AFileThatIsNotAnObjectReadsAsEmptyAndIsReplacedOnSave) {
  // Covers both ways to fail: text that does not parse, and valid JSON of the wrong type.
  for (const std::string text : {"[1, 2]", "{\"a\": ", "\"text\""}) {
    write_text(file(), text);
    EXPECT_TRUE(_load_snippets().empty()) << text;
    EXPECT_TRUE(snippet_names().empty());
  }
  agent.messages = Json::array({message("assistant", "kept")});
  // The file still holds the bare string from the last round; the save replaces it with a new
  // object.
  run(cmd_snippet, "save n");
  EXPECT_EQ(parse_json(read_text(file()))["n"]["content"], "kept");
}

TEST_F(Snippets, UndecodableBytesDoNotLoseTheFile) {
  // The byte FF cannot occur in UTF-8. It is replaced inside the content, so the JSON around it
  // still parses and the name is found.
  write_text(file(), "{\"a\": {\"content\": \"x\xFFy\"}}");
  EXPECT_EQ(snippet_names(), (std::vector<std::string>{"a"}));
}

TEST_F(Snippets, AFailedWriteReachesTheCallerAndKeepsTheOldFile) {
  agent.messages = Json::array({message("assistant", "text")});
  run(cmd_snippet, "save keep");
  const std::string old_bytes = read_text(file());
  // Becomes the latest assistant text, and its 4096 characters exceed the limit of 1024 bytes set
  // below.
  agent.messages.push_back(message("assistant", std::string(4096, 'x')));
  {
    test::FileSizeLimit full_disk(1024);
    // Nothing between the atomic write and the handler's caller catches the error.
    EXPECT_THROW(run(cmd_snippet, "save other"), OsError);
  }
  EXPECT_EQ(read_text(file()), old_bytes);
}

TEST_F(Snippets, CompletionOffersSnippetNamesAfterSnippetAndDel) {
  // Stored in reverse order, so the expected list also proves the sorting.
  write_text(file(), "{\"zeta\": {}, \"alpha\": {}}");
  EXPECT_EQ(argument_kind_for_line("/snippet "), ArgKind::snippet_name);
  EXPECT_EQ(argument_kind_for_line("/snippet del "), ArgKind::snippet_name);
  EXPECT_EQ(argument_candidates(ArgKind::snippet_name),
            (std::vector<std::string>{"alpha", "zeta"}));
}

}  // namespace
}  // namespace velkor
