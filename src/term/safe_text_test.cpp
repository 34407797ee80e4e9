/*
 * Feeds visible_controls and visible_name literal byte strings and compares the whole result. A
 * table covers the default settings; the StandIns switches have a test of their own.
 */
#include "term/safe_text.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(VisibleControls, ReplacesWhatATerminalWouldActOn) {
  struct Case {
    std::string in, want;
  };
  // Some literals are split to end a hex escape early: unsplit, the 2 after \x9b would be read as
  // another hex digit.
  const Case cases[] = {
      {"", ""},
      {"plain text, é and 漢字", "plain text, é and 漢字"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"over\rwrite", "over^Mwrite"},
      {std::string("nul\0end", 7), "nul^@end"},
      {"bell\x07 bs\x08 vt\x0b ff\x0c us\x1f", "bell^G bs^H vt^K ff^L us^_"},
      {"del\x7f", "del^?"},
      {"csi\xc2\x9b"
       "2J nel\xc2\x85",
       "csi<U+009B>2J nel<U+0085>"},
      {"pad\xc2\x80 apc\xc2\x9f nbsp\xc2\xa0", "pad<U+0080> apc<U+009F> nbsp\xc2\xa0"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls<U+2028>ps<U+2029>"},
      {"bad\x9b"
       "byte\xff",
       "bad\xef\xbf\xbd"
       "byte\xef\xbf\xbd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(visible_controls(in), want) << in;
}

TEST(VisibleControls, NamesShowLineFeedsAndColouredTextKeepsItsColours) {
  EXPECT_EQ(visible_name("line\nnext\r"), "line^Jnext^M");
  const StandIns colours{false, true};
  EXPECT_EQ(visible_controls("\x1b[1;31mred\x1b[0m \x1b]0;t\x07", colours),
            "\x1b[1;31mred\x1b[0m ^[]0;t^G");
  // A sequence has to be complete and end in m to pass. One of these ends in J, the other breaks
  // off after the bracket.
  EXPECT_EQ(visible_controls("\x1b[2J \x1b[", colours), "^[[2J ^[[");
}

}  // namespace
}  // namespace velkor
