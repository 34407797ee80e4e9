#include "platform/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor {
namespace {

using Lines = std::vector<std::string>;

// Each line as its raw text, with "[cut]" after a cut one.
Lines split(const std::vector<std::string>& pieces, std::size_t max_line) {
  LineSplitter splitter(max_line);
  std::vector<SplitLine> got;
  for (const auto& piece : pieces) splitter.feed(piece, got);
  splitter.finish(got);
  Lines out;
  for (const auto& line : got) out.push_back(line.text + (line.cut ? "[cut]" : ""));
  return out;
}

TEST(LineSplitter, GivesTheSameLinesHoweverTheBodyIsCut) {
  const std::string body = "data: a\r\n\ndata: {\"b\": 1}\n\n\nlast";
  const Lines want = {"data: a\r\n", "\n", "data: {\"b\": 1}\n", "\n", "\n"};
  for (std::size_t step = 1; step <= body.size(); ++step) {
    for (std::size_t cap : {LineSplitter::kNoCap, std::size_t{100}}) {
      LineSplitter splitter(cap);
      std::vector<SplitLine> got;
      for (std::size_t at = 0; at < body.size(); at += step) {
        splitter.feed(std::string_view(body).substr(at, step), got);
      }
      Lines lines;
      for (const auto& line : got) lines.push_back(line.text);
      EXPECT_EQ(lines, want) << "pieces of " << step;
      got.clear();
      splitter.finish(got);
      ASSERT_EQ(got.size(), 1u) << "pieces of " << step;
      EXPECT_EQ(got[0].text, "last");
      got.clear();
      splitter.finish(got);
      EXPECT_TRUE(got.empty());
    }
  }
}

// Lines appended to one block, read back with next_line, are the lines one at a time.
TEST(LineSplitter, BlocksHoldTheSameLines) {
  const std::string body = "data: a\r\n\ndata: {\"b\": 1}\n\n\nlast";
  for (std::size_t step = 1; step <= body.size(); ++step) {
    for (std::size_t cap : {LineSplitter::kNoCap, std::size_t{100}}) {
      LineSplitter one(cap), blocks(cap);
      std::vector<SplitLine> want;
      Lines got;
      for (std::size_t at = 0; at < body.size(); at += step) {
        std::string_view piece = std::string_view(body).substr(at, step);
        one.feed(piece, want);
        std::string block;
        blocks.feed(piece, block);
        std::size_t pos = 0;
        std::string_view line;
        while (next_line(block, pos, line)) got.emplace_back(line);
      }
      Lines want_text;
      for (const auto& line : want) want_text.push_back(line.text);
      EXPECT_EQ(got, want_text) << "pieces of " << step;
      std::vector<SplitLine> rest;
      blocks.finish(rest);
      ASSERT_EQ(rest.size(), 1u);
      EXPECT_EQ(rest[0].text, "last");
    }
  }
  std::string_view line;
  std::size_t pos = 0;
  EXPECT_FALSE(next_line("", pos, line));
  EXPECT_TRUE(next_line("no line feed", pos, line));
  EXPECT_EQ(line, "no line feed");
  EXPECT_FALSE(next_line("no line feed", pos, line));
}

// With a cap, the block form puts the stand-in where the other form hands on a cut line, however
// the stream is cut into pieces.
TEST(LineSplitter, BlocksPutTheStandInForACutLine) {
  const std::string body = "short\nexactly6\r\n" + std::string(40, 'x') + "\nok\n" +
                           std::string(9, 'y') + "\r\nend\n" + std::string(30, 'z');
  for (std::size_t step = 1; step <= body.size(); ++step) {
    LineSplitter one(6), blocks(6, ": cut\n");
    std::vector<SplitLine> want;
    std::string got;
    for (std::size_t at = 0; at < body.size(); at += step) {
      std::string_view piece = std::string_view(body).substr(at, step);
      one.feed(piece, want);
      blocks.feed(piece, got);
    }
    std::string want_text;
    for (const auto& line : want) want_text += line.cut ? ": cut\n" : line.text;
    EXPECT_EQ(got, want_text) << "pieces of " << step;
  }
}

TEST(LineSplitter, ALineOverTheCapIsCutAndItsRestDropped) {
  struct Case {
    std::vector<std::string> pieces;
    Lines lines;
  };
  const Case cases[] = {
      {{"abcd\n"}, {"abcd\n"}},  // exactly the cap
      {{"abcde\nnext\n"}, {"abcd[cut]", "next\n"}},
      {{"ab", "cd", "ef", "gh\n", "ok\n"}, {"abcd[cut]", "ok\n"}},
      {{"abcd\r\n"}, {"abcd\r\n"}},        // the CR of CR LF is not counted
      {{"abcd\r", "\n"}, {"abcd\r\n"}},    // even when the LF comes later
      {{"abcd\r", "x\n"}, {"abcd[cut]"}},  // a CR followed by more is data
      {{"abcd\r"}, {"abcd[cut]"}},         // and so is one at the very end
      {{"abcdefgh"}, {"abcd[cut]"}},       // cut at once, not at its end
      {{"a\rb\n", "x"}, {"a\rb\n", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces.front());
    EXPECT_EQ(split(c.pieces, 4), c.lines);
  }
}

// A stream that never ends its line is handed on at the cap and then costs nothing more.
TEST(LineSplitter, AnEndlessLineIsHandedOnAtTheCap) {
  LineSplitter splitter(1000);
  std::vector<SplitLine> got;
  std::string piece(4096, 'x');
  for (int i = 0; i < 1000; ++i) splitter.feed(piece, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, std::string(1000, 'x'));
  EXPECT_TRUE(got[0].cut);
  splitter.feed("tail\nafter\n", got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "after\n");
  EXPECT_FALSE(got[1].cut);
}

}  // namespace
}  // namespace velkor
