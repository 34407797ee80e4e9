#include "commands/models_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "commands/completion.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/text.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::mode_of;

// These helpers build one whole printed line, with the newline that p() adds at its end.
std::string red(const std::string& t) { return c(bRED, t) + "\n"; }
std::string grey(const std::string& t) { return c(bBLK, t) + "\n"; }
std::string green(const std::string& t) { return c(bGRN, t) + "\n"; }
// Gives the two lines that header() prints: the title, then a rule of the given length behind two
// blanks.
std::string head(const std::string& t, std::size_t rule) {
  return c(bCYN, BOLD, t) + "\n" + c(bBLK, "  " + repeat("─", rule)) + "\n";
}
// The provider list is spelled out instead of being taken from the code under test, so a change to
// the table or its order shows up here.
std::string unknown(const std::string& arg) {
  return red("  Unknown provider '" + arg + "'.") +
         grey("  Available: openrouter, anthropic, openai, groq, cerebras, mistral");
}

class ModelKeyCommand : public test::AgentTest {
 protected:
  std::string keys_path() const { return home / ".velkor_keys"; }
  std::string custom_path() const { return home / ".velkor_custom_models.json"; }
  std::string run(CommandHandler handler, const std::string& rest = "",
                  const std::string& input = "") {
    test::ScopedStdin in(input);
    return AgentTest::run(handler, rest);
  }
};

// Covers both uses of /model: without an id it shows the model and the label of the stored
// provider, and with one it switches.
TEST_F(ModelKeyCommand, ModelShowsTheCurrentModelAndProviderOrSwitches) {
  agent.settings.model_id = "m-1";
  test::write_text(keys_path(), R"({"_active_provider": "groq"})");
  EXPECT_EQ(run(cmd_model), "\n" + head("  Current Model", 50) + "  " + c(bBLK, "Model    ") +
                                c(bYLW, BOLD, "m-1") + "\n  " + c(bBLK, "Provider ") +
                                c(bWHT, "Groq") + "\n\n" +
                                grey("  /models          — list models for current provider") +
                                grey("  /models <prov>   — list models for a specific provider") +
                                grey("  /setmodel        — enter a custom model ID") + "\n");
  // The blanks and the tab at the ends go, while the capitals and the two blanks inside the id
  // stay.
  EXPECT_EQ(run(cmd_model, "  Any Id  with blanks \t"),
            green("  ✓ Model switched to: Any Id  with blanks") +
                grey("  (takes effect on next message)"));
  EXPECT_EQ(agent.settings.model_id, "Any Id  with blanks");
}

// No key store exists here, so the list is that of the default provider, OpenRouter.
TEST_F(ModelKeyCommand, ModelsListsTheActiveProviderWithNumbersMarkerAndUsage) {
  agent.settings.model_id = "deepseek/deepseek-r1-0528:free";
  std::string text = run(cmd_models);
  std::vector<std::string> lines = split_lines(text);
  // An empty line, title and rule make 3, ten models take two lines each, then come one empty
  // line, four usage lines and a closing empty line: 29 in all.
  ASSERT_EQ(lines.size(), 3u + 20 + 1 + 4 + 1);
  EXPECT_EQ(text.substr(0, text.find(bYLW)), "\n" + head("  OpenRouter Models", 62) + "  ");
  EXPECT_EQ(lines[5], c(bGRN, BOLD, "▶ ") + c(bYLW, BOLD, " 2.") + "  " +
                          c(bWHT, "DeepSeek R1 0528    — strong reasoning" + repeat(" ", 4)));
  EXPECT_EQ(lines[6], "      " + c(bBLK, "deepseek/deepseek-r1-0528:free"));
  EXPECT_EQ(lines[21], "  " + c(bYLW, BOLD, "10.") + "  " +
                           c(bWHT, "Arcee Blitz         — speed-optimised" + repeat(" ", 5)));
  EXPECT_EQ(text.substr(text.find("\n\n" + bBLK + "  Usage")),
            "\n\n" + grey("  Usage: /models <n>            switch to model #n") +
                grey("  Usage: /models <provider>     list another provider's models") +
                grey("  Usage: /setmodel              enter any model ID manually") +
                grey("  Providers: openrouter, anthropic, openai, groq, cerebras, mistral") + "\n");
}

TEST_F(ModelKeyCommand, ModelsOfANamedProviderMarkCustomEntriesAndNameTheProviderInUsage) {
  // The 7 is not a string and must be skipped: three catalogue models and "my-own" make four
  // entries, hence the 8 lines counted below.
  test::write_text(custom_path(), R"({"cerebras": ["my-own", 7]})");
  std::string text = run(cmd_models, " Cerebras ");
  std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 3u + 8 + 1 + 1 + 1);
  EXPECT_EQ(lines[1], c(bCYN, BOLD, "  Cerebras Models"));
  EXPECT_EQ(lines[9], "  " + c(bYLW, BOLD, " 4.") + "  " + c(bWHT, pad_to("custom model", 42)) +
                          c(bMAG, " [custom]"));
  EXPECT_EQ(lines[10], "      " + c(bBLK, "my-own"));
  EXPECT_EQ(lines[12], c(bBLK, "  Usage: /models cerebras <n>  — switch to model #n"));
  EXPECT_EQ(text.find("[custom]"), text.rfind("[custom]"));  // catalogue rows are not marked
}

// Indexes are ASCII digits of any length; anything else is a provider name.
TEST_F(ModelKeyCommand, ModelsSwitchesByNumberOrProviderAndNumber) {
  // The store makes OpenRouter active, so the bare numbers in the cases count in its list of ten
  // models.
  test::write_text(keys_path(), R"({"_active_provider": "openrouter"})");
  const std::string start = "start-model";
  const std::string invalid10 = red("  Invalid index. Choose 1–10.");
  struct Case {
    std::string arg, model, output;
  } cases[] = {
      {"3", "deepseek/deepseek-chat-v3-0324:free",
       green("  ✓ Switched to: deepseek/deepseek-chat-v3-0324:free")},
      {"007", "google/gemma-3-27b-it:free", green("  ✓ Switched to: google/gemma-3-27b-it:free")},
      {"0", start, invalid10},
      {"11", start, invalid10},
      {"1234567890123456789012345", start, invalid10},
      {"OpenAI  2", "gpt-4o-mini", green("  ✓ Switched to: gpt-4o-mini")},
      {"openrouter 0", start, invalid10},
      {"cerebras 4", start, red("  Invalid index. Choose 1–3.")},
      {"openrouter x", start, unknown("openrouter x")},
      {"openai 1 2", start, unknown("openai 1 2")},
      {"ALL", start, unknown("all")},
      {"²", start, unknown("²")},
      {"1.5", start, unknown("1.5")},
      {"-1", start, unknown("-1")},
      {"nope", start, unknown("nope")},
  };
  for (const auto& c : cases) {
    // The model is reset for each case, so a refused argument is seen to leave it alone and an
    // earlier switch cannot hide a failure.
    agent.settings.model_id = start;
    EXPECT_EQ(run(cmd_models, c.arg), c.output) << c.arg;
    EXPECT_EQ(agent.settings.model_id, c.model) << c.arg;
  }
  // Switching to another provider's model, as "OpenAI  2" does, must not change the active
  // provider in the store.
  EXPECT_EQ(test::read_text(keys_path()), R"({"_active_provider": "openrouter"})");
}

// OpenRouter has ten catalogue models, so the two custom ids become 11 and 12, and 13 is the first
// number out of range.
TEST_F(ModelKeyCommand, CustomIdsExtendTheNumbering) {
  test::write_text(custom_path(), R"({"openrouter": ["c-one", "c-two"]})");
  EXPECT_EQ(run(cmd_models, "11"), green("  ✓ Switched to: c-one"));
  EXPECT_EQ(agent.settings.model_id, "c-one");
  std::string text = run(cmd_models);
  EXPECT_NE(text.find(c(bGRN, BOLD, "▶ ") + c(bYLW, BOLD, "11.")), std::string::npos);
  // Colours are stripped so that the line can be matched by its visible start; both marker columns
  // are blank because c-one is the active model.
  EXPECT_EQ(test::count_lines_starting(strip_ansi(text), "  12.  custom model"), 1u);
  EXPECT_EQ(run(cmd_models, "13"), red("  Invalid index. Choose 1–12."));
}

// A hand-written store may name a provider unknown to the table. The commands must go on working
// with its raw name and with an empty model list.
TEST_F(ModelKeyCommand, AProviderWithoutARowIsShownByItsName) {
  test::write_text(keys_path(), R"({"_active_provider": "myhost", "myhost": "k"})");
  EXPECT_NE(run(cmd_model).find(c(bWHT, "myhost")), std::string::npos);
  EXPECT_EQ(split_lines(run(cmd_models))[1], c(bCYN, BOLD, "  myhost Models"));
  EXPECT_EQ(run(cmd_models, "1"), red("  Invalid index. Choose 1–0."));
  test::write_text(custom_path(), R"({"myhost": ["h1"]})");
  // The custom file is read anew for each command, so the id written a moment ago is already
  // number 1.
  EXPECT_EQ(run(cmd_models, "1"), green("  ✓ Switched to: h1"));
}

TEST_F(ModelKeyCommand, ModelsAllListsEveryProviderWithoutNumbers) {
  agent.settings.model_id = "o3";
  test::write_text(custom_path(), R"({"mistral": ["mine"]})");
  std::string text = run(cmd_models_all);
  std::vector<std::string> lines = split_lines(text);
  // One empty line, then per provider: header, rule, two lines per model, an empty line.
  ASSERT_EQ(lines.size(), 1u + 6 * 3 + 2 * (10 + 7 + 8 + 10 + 3 + 8));
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], c(bCYN, BOLD, "  OpenRouter"));
  EXPECT_EQ(lines[3], "    " + c(bWHT, "Step 3.5 Flash      — fast, decent tool use"));
  EXPECT_EQ(lines[4], "        " + c(bBLK, "stepfun/step-3.5-flash:free"));
  // The marker follows the exact id, so "o3" is marked only where the entry's id is "o3" itself.
  EXPECT_NE(text.find(c(bGRN, BOLD, "  ▶ ") +
                      c(bWHT, pad_to("o3                  — deep reasoning", 42)) + "\n        " +
                      c(bBLK, "o3")),
            std::string::npos);
  // Mistral is the last provider and custom ids come after its catalogue models, so the custom
  // entry ends the screen, followed by one empty line.
  EXPECT_TRUE(text.ends_with("    " + c(bWHT, pad_to("custom model", 42)) + c(bMAG, " [custom]") +
                             "\n        " + c(bBLK, "mine") + "\n\n"));
}

// One command changes three places, and each is checked: the custom file, the model in memory and
// the active provider in the key store.
TEST_F(ModelKeyCommand, SetmodelSavesTheIdMakesItActiveAndWritesTheActiveProvider) {
  test::write_text(keys_path(), R"({"openai": "sk-1", "_active_provider": "openai"})");
  std::string text = run(cmd_setmodel, " GROQ ", "  my/model-X \n");
  EXPECT_EQ(text, "\n" + c(bCYN, BOLD, "  Set Custom Model — Groq") + "\n" +
                      grey("  Enter the exact model ID you want to use.") +
                      grey("  It will be saved for Groq and set as the active model.") + "\n" +
                      green("  ✓ Saved 'my/model-X' as custom model for Groq.") +
                      green("  ✓ Active model set to: my/model-X") +
                      grey("  (takes effect on next message)"));
  EXPECT_EQ(agent.settings.model_id, "my/model-X");
  EXPECT_EQ(test::read_text(custom_path()), "{\n  \"groq\": [\n    \"my/model-X\"\n  ]\n}");
  // The stored OpenAI key survives and the members keep their order; only the value of
  // "_active_provider" is replaced.
  EXPECT_EQ(test::read_text(keys_path()), R"({"openai": "sk-1", "_active_provider": "groq"})");
  EXPECT_EQ(mode_of(keys_path()), 0600u);

  // The second round uses an id that is already saved. It must not be listed twice, yet it has to
  // become the active model again.
  agent.settings.model_id = "other";
  text = run(cmd_setmodel, "", "my/model-X\n");  // the active provider is groq now
  EXPECT_NE(text.find(grey("  'my/model-X' already saved for Groq.")), std::string::npos);
  EXPECT_EQ(agent.settings.model_id, "my/model-X");
  EXPECT_EQ(test::read_text(custom_path()), "{\n  \"groq\": [\n    \"my/model-X\"\n  ]\n}");
}

// The window of a custom model comes with /setmodel, as a word of the command or of the answer;
// it is what the context bar, /context and compaction measure against from then on.
TEST_F(ModelKeyCommand, SetmodelSavesAContextWindowGivenWithTheIdOrTheCommand) {
  std::string text = run(cmd_setmodel, "groq", "my/model context=32000\n");
  EXPECT_NE(text.find(green("  ✓ Saved 'my/model' as custom model for Groq.")), std::string::npos);
  EXPECT_NE(text.find(green("  ✓ Context window of 'my/model': 32,000 tokens")), std::string::npos);
  EXPECT_EQ(agent.settings.model_id, "my/model");
  EXPECT_EQ(agent.context_window(), 32000);

  text = run(cmd_setmodel, "context=65536 groq", "my/model\n");
  EXPECT_NE(text.find(grey("  'my/model' already saved for Groq.")), std::string::npos);
  EXPECT_EQ(agent.context_window(), 65536);
  EXPECT_EQ(test::read_text(custom_path()),
            "{\n  \"groq\": [\n    \"my/model\"\n  ],\n  \"_context\": {\n    \"my/model\": "
            "65536\n  }\n}");

  // Without a window, an id unknown to the catalogue gets the default.
  run(cmd_setmodel, "groq", "other/model\n");
  EXPECT_EQ(agent.context_window(), 128000);

  const std::string before = test::read_text(custom_path());
  for (const char* bad : {"context=big", "context=0", "context=-5", "context="}) {
    SCOPED_TRACE(bad);
    text = run(cmd_setmodel, std::string("groq ") + bad, "x\n");
    EXPECT_NE(text.find("Invalid context window"), std::string::npos) << text;
    EXPECT_EQ(test::read_text(custom_path()), before);
  }
  EXPECT_NE(run(cmd_setmodel, "groq", "y context=12\n").find("Invalid context window"),
            std::string::npos);
  EXPECT_EQ(test::read_text(custom_path()), before);
}

// The store is created by a command that saves no key, and it still gets mode 0600, because a key
// may be added to it later.
TEST_F(ModelKeyCommand, SetmodelWithoutAKeyStoreCreatesItOwnerOnly) {
  run(cmd_setmodel, "anthropic", "claude-x\n");
  EXPECT_EQ(test::read_text(keys_path()), R"({"_active_provider": "anthropic"})");
  EXPECT_EQ(mode_of(keys_path()), 0600u);
}

TEST_F(ModelKeyCommand, SetmodelStopsBeforeWritingOnBadInput) {
  agent.settings.model_id = "kept";
  const std::string intro = "\n" + c(bCYN, BOLD, "  Set Custom Model — OpenRouter") + "\n" +
                            grey("  Enter the exact model ID you want to use.") +
                            grey("  It will be saved for OpenRouter and set as the active model.") +
                            "\n";
  // End of input and an empty line are different cases: the first cancels after ending the prompt
  // line, the second is an answer without an id.
  EXPECT_EQ(run(cmd_setmodel, "", ""), intro + "\n" + grey("  Cancelled."));
  EXPECT_EQ(run(cmd_setmodel, "", "  \n"), intro + red("  No model entered — cancelled."));
  // The interrupt is raised before the prompt, which must then give up although "late" is ready to
  // be read. It must also use the interrupt up, so that the next prompt works again.
  raise_interrupt();
  EXPECT_EQ(run(cmd_setmodel, "", "late\n"), intro + "\n" + grey("  Cancelled."));
  EXPECT_FALSE(interrupt_pending());
  // An unknown provider is refused before the introduction and the question appear, so "x" is
  // never read.
  EXPECT_EQ(run(cmd_setmodel, "bogus", "x\n"), unknown("bogus"));
  EXPECT_EQ(agent.settings.model_id, "kept");
  // None of the refusals may create a file, not even an empty one.
  EXPECT_FALSE(test::exists(custom_path()));
  EXPECT_FALSE(test::exists(keys_path()));
}

// A failed key store write escapes to the dispatcher; what was done before it stays done.
TEST_F(ModelKeyCommand, SetmodelWithAKeyStoreThatIsADirectoryReportsTheFile) {
  // A directory in the place of the file reads as a store without keys, so the command gets as far
  // as the save and fails there.
  ASSERT_EQ(mkdir(keys_path().c_str(), 0700), 0);
  try {
    run(cmd_setmodel, "openai", "o9\n");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + keys_path() + "'");
  }
  // The model switch and the custom file come before the key store write, so both are kept in
  // spite of the error.
  EXPECT_EQ(agent.settings.model_id, "o9");
  EXPECT_EQ(test::read_text(custom_path()), "{\n  \"openai\": [\n    \"o9\"\n  ]\n}");
}

TEST_F(ModelKeyCommand, ListCustomShowsProviderListsInProviderOrder) {
  const std::string empty = "\n" + head("  Saved Custom Models", 50) +
                            grey("  No custom models saved yet.") +
                            grey("  Use /setmodel [provider] to add one.") + "\n";
  EXPECT_EQ(run(cmd_list_custom), empty);
  // An empty list and a provider without a table row both count as nothing to show.
  test::write_text(custom_path(), R"({"stray": ["s"], "groq": []})");
  EXPECT_EQ(run(cmd_list_custom), empty);
  // The file names Mistral first, but the output follows the provider table, with OpenAI on top.
  // The number 3 is skipped.
  test::write_text(custom_path(),
                   R"({"mistral": ["m1", 3, "m2"], "stray": ["s"], "openai": ["o"]})");
  agent.settings.model_id = "m2";
  EXPECT_EQ(run(cmd_list_custom), "\n" + head("  Saved Custom Models", 50) + "  " +
                                      c(bYLW, BOLD, "OpenAI") + "\n    " + c(bWHT, "o") + "\n\n  " +
                                      c(bYLW, BOLD, "Mistral") + "\n    " + c(bWHT, "m1") + "\n" +
                                      c(bGRN, BOLD, "  ▶ ") + c(bWHT, "m2") + "\n\n\n");
}

// The same id stands under three providers, which shows that each call removes a single occurrence
// and leaves the others.
TEST_F(ModelKeyCommand, DelcustomRemovesTheFirstOccurrenceOnlyAndKeepsTheModel) {
  EXPECT_EQ(run(cmd_delcustom, "  "), red("  Usage: /delcustom <model_id>"));
  test::write_text(custom_path(), R"({"groq": ["X", 5], "openai": ["X", "y"], "mistral": ["X"]})");
  agent.settings.model_id = "X";
  // Ids are compared with their case, so "x" does not match "X".
  EXPECT_EQ(run(cmd_delcustom, "x"), red("  Custom model 'x' not found."));
  EXPECT_EQ(run(cmd_delcustom, " X "), green("  ✓ Removed custom model 'X'."));
  // Groq is searched first because it comes first in the file, although the table has OpenAI
  // before it. Its list stays, as the 5 is still in it, and that foreign value is kept.
  EXPECT_EQ(test::read_text(custom_path()),
            "{\n  \"groq\": [\n    5\n  ],\n  \"openai\": [\n    \"X\",\n    \"y\"\n  ],\n"
            "  \"mistral\": [\n    \"X\"\n  ]\n}");
  // Removing an id from the file does not switch the model away from it.
  EXPECT_EQ(agent.settings.model_id, "X");
  // After these two calls the OpenAI list is empty, and its member disappears from the file. The
  // second call finds OpenAI's "X" before Mistral's.
  run(cmd_delcustom, "y");
  run(cmd_delcustom, "X");
  EXPECT_EQ(test::read_text(custom_path()),
            "{\n  \"groq\": [\n    5\n  ],\n  \"mistral\": [\n    \"X\"\n  ]\n}");
}

// Broken contents load as no models at all. Saving that state would wipe the file, so a failed
// search must not write.
TEST_F(ModelKeyCommand, DelcustomOnACorruptFileFindsNothingAndLeavesIt) {
  test::write_text(custom_path(), "{broken");
  EXPECT_EQ(run(cmd_delcustom, "a"), red("  Custom model 'a' not found."));
  EXPECT_EQ(test::read_text(custom_path()), "{broken");
}

TEST_F(ModelKeyCommand, KeyManagerNamesStoredProvidersButNeverTheKeys) {
  const std::string usage =
      "\n" +
      grey(
          "  Usage: /key <provider>   — providers: openrouter, anthropic, openai, groq, "
          "cerebras, mistral") +
      grey("         /key remove       — remove saved keys") + "\n";
  EXPECT_EQ(run(cmd_key), "\n" + head("  Key Manager", 44) + "  " + c(bBLK, "Active provider  ") +
                              c(bYLW, BOLD, "OpenRouter") + "\n  " + c(bBLK, "Keys stored      ") +
                              c(bRED, "none — use /key <provider> to add one") + "\n" + usage);
  // The OpenAI value is a number and its name is listed all the same, since only member names are
  // used. They appear in file order, without "_active_provider".
  test::write_text(keys_path(),
                   R"({"mistral": "sk-secret-1", "_active_provider": "groq", "openai": 5})");
  EXPECT_EQ(run(cmd_key, "  "), "\n" + head("  Key Manager", 44) + "  " +
                                    c(bBLK, "Active provider  ") + c(bYLW, BOLD, "Groq") + "\n  " +
                                    c(bBLK, "Keys stored for  ") + c(bWHT, "mistral, openai") +
                                    "\n" + usage);
}

// Checks the whole path of a new key: it is trimmed, stored with owner-only permissions and its
// provider made active, while the model stays the same.
TEST_F(ModelKeyCommand, KeyStoresTheTrimmedKeyOwnerOnlyAndMakesTheProviderActive) {
  agent.settings.model_id = "some-model";
  std::string text = run(cmd_key, " Groq ", "  gsk-Secret-123 \n");
  EXPECT_EQ(text, green("  ✓ Groq key saved and set as active provider.") +
                      grey("  Model is still: some-model") +
                      grey("  Use /model to switch models if needed."));
  EXPECT_EQ(test::read_text(keys_path()),
            R"({"groq": "gsk-Secret-123", "_active_provider": "groq"})");
  EXPECT_EQ(mode_of(keys_path()), 0600u);
  EXPECT_EQ(agent.settings.model_id, "some-model");

  // A second provider is added after; replacing keeps the member's place.
  run(cmd_key, "openai", "sk-o\n");
  // The first input line answers the question about replacing the key and the second is the new
  // key. The final text is the same as for a first key.
  EXPECT_EQ(run(cmd_key, "groq", "y\ngsk-New\n"), text);
  // Members keep the place where they were first added, so replacing the Groq key does not move it
  // behind OpenAI.
  EXPECT_EQ(test::read_text(keys_path()),
            R"({"groq": "gsk-New", "_active_provider": "groq", "openai": "sk-o"})");
}

// Each case ends in a refusal, and the store must be the same byte for byte after every one of
// them.
TEST_F(ModelKeyCommand, KeyStopsWithoutWritingOnEveryRefusal) {
  const std::string store = R"({"openai": "sk-old", "_active_provider": "openai"})";
  test::write_text(keys_path(), store);
  chmod(keys_path().c_str(), 0600);
  const std::string cancelled = grey("  Cancelled.");
  struct Case {
    std::string provider, input, output;
  } cases[] = {
      {"openai", "n\n", cancelled},
      {"openai", "yes\nsk-new\n", cancelled},
      {"openai", "", "\n" + cancelled},
      {"groq", "", "\n" + cancelled},
      {"groq", " \t \n", red("  No key entered — cancelled.")},
      {"groq", "gsk-\x1b[Aabc\n", ""},
      {"groq", "gsk-abc\x7f\n", ""},
      {"groq", "gsk-a\rbc\n", ""},
  };
  // An empty expected output stands for the control character error, which is checked by its
  // beginning. The three such cases hold an escape sequence, a DEL and a carriage return inside
  // the key.
  for (const auto& k : cases) {
    std::string text = run(cmd_key, k.provider, k.input);
    if (k.output.empty()) {
      EXPECT_EQ(split_lines(text).size(), 1u) << text;
      EXPECT_TRUE(text.starts_with(bRED + "  Error: the key holds a control character")) << text;
      // All three rejected keys begin with "gsk", so finding it in the message would mean that
      // part of a key was printed.
      EXPECT_EQ(text.find("gsk"), std::string::npos);
    } else {
      EXPECT_EQ(text, k.output) << k.input;
    }
    EXPECT_EQ(test::read_text(keys_path()), store) << k.input;
  }
  // An interrupt that is already pending cancels the question for the key, even though a usable
  // key is waiting in the input.
  raise_interrupt();
  EXPECT_EQ(run(cmd_key, "groq", "gsk-late\n"), "\n" + cancelled);
  EXPECT_FALSE(interrupt_pending());
  EXPECT_EQ(test::read_text(keys_path()), store);
}

TEST_F(ModelKeyCommand, AKeyTypedAfterTheProviderIsNeitherUsedNorRepeated) {
  std::string text = run(cmd_key, "openai sk-LEAKED-42");
  EXPECT_EQ(split_lines(text).size(), 1u);
  EXPECT_TRUE(text.starts_with(bRED + "  Usage: /key openai")) << text;
  EXPECT_EQ(to_lower_ascii(text).find("sk-leaked"), std::string::npos) << text;
  EXPECT_FALSE(test::exists(keys_path()));
  EXPECT_EQ(run(cmd_key, "Nope"), unknown("nope"));
  EXPECT_EQ(run(cmd_key, "providers"), unknown("providers"));  // the two-word form is the table's
  // After "remove" or a misspelt provider the later words are not repeated either.
  EXPECT_EQ(run(cmd_key, "nope sk-LEAKED-42 more"), unknown("nope"));
  text = run(cmd_key, "remove sk-LEAKED-42");
  EXPECT_EQ(text, red("  Usage: /key remove   (it takes nothing after it; nothing removed)"));
  test::write_text(keys_path(), R"({"openai": "sk-kept"})");
  run(cmd_key, "remove sk-LEAKED-42");
  EXPECT_TRUE(test::exists(keys_path()));
}

TEST_F(ModelKeyCommand, KeyWriteFailuresNameTheFileNeverTheKey) {
  // The directory has no keys to load, so there is no question about replacing one, and the single
  // input line is the key itself.
  ASSERT_EQ(mkdir(keys_path().c_str(), 0700), 0);
  try {
    run(cmd_key, "openai", "sk-SECRET\n");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + keys_path() + "'");
  }
  // The directory is taken away first, so that the check below sees only what the failed write may
  // have left in the home.
  ASSERT_EQ(rmdir(keys_path().c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));  // no temporary file left

  {
    // Now the home directory itself does not exist. The error still has to name the key store, the
    // file the user knows about.
    test::ScopedEnv gone("HOME", home / "missing");
    try {
      run(cmd_key, "openai", "sk-SECRET\n");
      FAIL() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(std::string(e.what()),
                "[Errno 2] No such file or directory: '" + (home / "missing/.velkor_keys") + "'");
    }
  }
}

// The temporary file is never left behind, and no key store appears.
TEST_F(ModelKeyCommand, KeyInAHomeThatCannotBeWrittenFailsNamingTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  // With mode 0500 the directory can be read and entered, but no file can be created in it.
  ASSERT_EQ(chmod(home.path().c_str(), 0500), 0);
  try {
    run(cmd_key, "openai", "sk-SECRET\n");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 13] Permission denied: '" + keys_path() + "'");
  }
  // Write permission has to come back before the temporary home can be cleaned up at the end of
  // the test.
  chmod(home.path().c_str(), 0700);
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST_F(ModelKeyCommand, KeyRemoveAsksThenDeletesTheStore) {
  EXPECT_EQ(run(cmd_key, "remove"), c(bYLW, "  No saved keys to remove.") + "\n");
  // A store with only the active provider gives the same answer as no store, without asking.
  test::write_text(keys_path(), R"({"_active_provider": "groq"})");
  EXPECT_EQ(run(cmd_key, "remove"), c(bYLW, "  No saved keys to remove.") + "\n");
  test::write_text(keys_path(), R"({"groq": "k", "_active_provider": "groq"})");
  // The full word "yes" is not accepted; only a single "y" in either case confirms, as the last
  // call shows with blanks around it.
  EXPECT_EQ(run(cmd_key, "remove", "yes\n"), grey("  Cancelled."));
  EXPECT_EQ(run(cmd_key, "remove", ""), "\n" + grey("  Cancelled."));
  EXPECT_TRUE(test::exists(keys_path()));
  EXPECT_EQ(run(cmd_key, " REMOVE ", " Y \n"),
            green("  ✓ Keys removed.") + grey("  Use /key <provider> to set a new key."));
  EXPECT_FALSE(test::exists(keys_path()));
}

TEST_F(ModelKeyCommand, KeyRemoveOfAStoreThatIsADirectoryFailsAndKeepsIt) {
  ASSERT_EQ(mkdir(keys_path().c_str(), 0700), 0);
  // The directory is passed over with a warning, and nothing is removed.
  EXPECT_EQ(run(cmd_key, "remove"),
            c(bYLW, "  ⚠  [Errno 21] Is a directory: '" + keys_path() + "': no keys read from it") +
                "\n" + c(bYLW, "  No saved keys to remove.") + "\n");
  EXPECT_TRUE(test::exists(keys_path()));
}

TEST_F(ModelKeyCommand, KeyProvidersMarksTheActiveProviderAndStoredMembers) {
  // Anthropic has an empty value and still counts as saved, because only the presence of the
  // member is checked. OpenAI is active without a key, so marker and key column are seen to be
  // independent.
  test::write_text(keys_path(), R"({"anthropic": "", "_active_provider": "openai"})");
  std::string text = run(cmd_key_providers);
  std::vector<std::string> lines = split_lines(text);
  // Three heading lines, two lines for each of the six providers, then an empty line, the usage
  // line and a last empty line make 18.
  ASSERT_EQ(lines.size(), 3u + 12 + 3);
  EXPECT_EQ(text.substr(0, text.find(bYLW + BOLD)),
            "\n" + head("  Supported Providers", 56) + "  ");
  EXPECT_EQ(lines[3], "  " + c(bYLW, BOLD, "OpenRouter    ") + c(bBLK, "openrouter    ") +
                          c(bBLK, "  no key"));
  EXPECT_EQ(lines[4],
            "      " + c(bBLK, "default model: ") + c(bWHT, "stepfun/step-3.5-flash:free"));
  EXPECT_EQ(lines[5], "  " + c(bYLW, BOLD, "Anthropic     ") + c(bBLK, "anthropic     ") +
                          c(bGRN, "✓ key saved"));
  EXPECT_EQ(lines[7], c(bGRN, BOLD, "▶ ") + c(bYLW, BOLD, "OpenAI        ") +
                          c(bBLK, "openai        ") + c(bBLK, "  no key"));
  EXPECT_TRUE(text.ends_with(
      "\n\n" + grey("  Use /key <provider> to set a key and switch provider") + "\n"));
}

TEST_F(ModelKeyCommand, NamesFromHandEditedFilesAreShownWithoutControlCharacters) {
  // Both a value and a member name carry an escape character here, since either may be printed as
  // a provider name.
  test::write_text(keys_path(), "{\"_active_provider\": \"x\\u001b[2J\", \"e\\u001bvil\": \"k\"}");
  test::write_text(custom_path(), "{\"openrouter\": [\"bad\\u001b[31m\"]}");
  // Together these four commands print the active provider, the stored names and the custom ids,
  // so each way from the files to the screen is covered.
  std::string text = run(cmd_key) + run(cmd_models) + run(cmd_list_custom) + run(cmd_model);
  EXPECT_EQ(text.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(text.find("\x1b"
                      "vil"),
            std::string::npos);
  EXPECT_EQ(text.find("\x1b[31m"), std::string::npos);
  // The text is not dropped but made visible: the escape character appears as "^[", and the rest
  // of the sequence follows as ordinary characters.
  EXPECT_NE(text.find("x^[[2J"), std::string::npos);
}

TEST_F(ModelKeyCommand, TabCompletionOffersProvidersAndModelIds) {
  EXPECT_EQ(argument_kind("/models"), ArgKind::provider);
  EXPECT_EQ(argument_kind("/setmodel"), ArgKind::provider);
  EXPECT_EQ(argument_kind("/key"), ArgKind::provider);
  EXPECT_EQ(argument_kind("/model"), ArgKind::model_id);
  EXPECT_EQ(argument_kind("/delcustom"), ArgKind::custom_model_id);
  test::write_text(custom_path(), R"({"groq": ["zz-custom", 1], "stray": ["zz-stray"]})");
  // /delcustom offers only what can be removed.
  EXPECT_EQ(argument_candidates(ArgKind::custom_model_id),
            (std::vector<std::string>{"zz-custom", "zz-stray"}));
  EXPECT_EQ(sub_words("/models"), (std::vector<std::string>{"all"}));
  EXPECT_EQ(sub_words("/key"), (std::vector<std::string>{"providers", "remove"}));
  EXPECT_EQ(sub_words("/list"), (std::vector<std::string>{"custom"}));
  std::vector<std::string> ids = argument_candidates(ArgKind::model_id);
  EXPECT_EQ(ids.size(), 45u + 2);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.back(), "zz-stray");
  EXPECT_NE(std::find(ids.begin(), ids.end(), "claude-opus-4-6"), ids.end());
}

TEST(KeyLineForHistory, DropsWhatFollowsTheFirstWordAfterKey) {
  struct Case {
    const char* line;
    const char* kept;
  } cases[] = {
      {"/key openai sk-123", "/key openai"},
      {"  /KEY  Groq   gsk a b  ", "/KEY Groq"},
      {"/key openai\tsk-123", "/key openai"},
      {"/key openai", "/key openai"},
      {"/key openai  ", "/key openai  "},
      {"/key remove", "/key remove"},
      // Whatever the first word, what follows it may be a key typed in clear.
      {"/key remove sk-1", "/key remove"},
      {"/key nope sk-1 more", "/key nope"},
      {"/keys openai sk-1", "/keys openai sk-1"},
      {"/model openai x", "/model openai x"},
      {"tell me about /key openai x", "tell me about /key openai x"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_line_for_history(c.line), c.kept) << c.line;
}

}  // namespace
}  // namespace velkor
