#include "tools/tool_args.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/json_text.h"

namespace velkor {
namespace {

void deepest() {
  TraceFrame f("read 'x'");
  throw std::runtime_error("disk on fire");
}

void middle() {
  TraceFrame f("walk 'dir'");
  deepest();
}

TEST(TraceFrames, UnwindingRecordsTheChainOutermostFirst) {
  reset_unwound_frames();
  try {
    TraceFrame top("impl_tool");
    middle();
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(take_unwound_frames(),
            (std::vector<std::string>{"impl_tool", "walk 'dir'", "read 'x'"}));
  EXPECT_TRUE(take_unwound_frames().empty());
}

TEST(TraceFrames, AFailureHandledInsideIsForgottenByTheNextStep) {
  reset_unwound_frames();
  try {
    TraceFrame top("impl_tool");
    try {
      middle();
    } catch (const std::runtime_error&) {
      // handled: the tool goes on
    }
    TraceFrame next("second step");
    throw std::logic_error("later failure");
  } catch (const std::logic_error&) {
  }
  EXPECT_EQ(take_unwound_frames(), (std::vector<std::string>{"impl_tool", "second step"}));
}

TEST(TraceFrames, ToolCrashCarriesTheLiveFrames) {
  TraceFrame top("impl_tool");
  ToolCrash crash("KeyError", "'path'", "argument 'path'");
  EXPECT_EQ(crash.frames(), (std::vector<std::string>{"impl_tool", "argument 'path'"}));
  EXPECT_EQ(crash.kind(), "KeyError");
}

TEST(Args, TruthValuesAndNumbers) {
  Json j = {{"f0", false},
            {"f1", 0},
            {"f2", ""},
            {"f3", Json::array()},
            {"f4", Json::object()},
            {"t0", "false"},
            {"t1", 0.5},
            {"t2", Json::array({0})},
            {"n", nullptr},
            {"big", 1e300},
            {"neg", -3},
            {"whole", 4.0},
            {"huge", 18446744073709551615ULL}};
  Args a(j);
  for (const char* name : {"f0", "f1", "f2", "f3", "f4", "n", "absent"})
    EXPECT_FALSE(a.flag(name)) << name;
  for (const char* name : {"t0", "t1", "t2"}) EXPECT_TRUE(a.flag(name)) << name;
  EXPECT_FALSE(a.has("n"));
  EXPECT_EQ(a.int_or("n", 7), 7);
  EXPECT_EQ(a.int_or("neg", 0), -3);
  EXPECT_EQ(a.int_or("whole", 0), 4);
  EXPECT_EQ(a.int_or("big", 0), std::numeric_limits<long long>::max());
  EXPECT_EQ(a.int_or("huge", 0), std::numeric_limits<long long>::max());
  EXPECT_THROW(a.int_or("t1", 0), ToolCrash);
  EXPECT_THROW(a.str("absent"), ToolCrash);
  EXPECT_THROW(Args{Json::array()}, ToolCrash);  // braces: clang reads Args(x) as a declaration
}

}  // namespace
}  // namespace velkor
