#include "driver/approval_setup.h"

#include <gtest/gtest.h>

#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(StartUpMode, CommandLineThenSettingThenTheCourse) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path());
  struct Case {
    std::optional<std::string> flag;
    std::string setting;  // the approval= line, "" for none
    bool task;
    ApprovalMode expect;
    bool warns;
  } cases[] = {
      {std::nullopt, "", false, ApprovalMode::ask, false},
      {std::nullopt, "", true, ApprovalMode::never, false},
      {std::nullopt, "approval=auto", true, ApprovalMode::automatic, false},
      {std::nullopt, "approval = yolo", false, ApprovalMode::yolo, false},
      {"never", "approval=yolo", false, ApprovalMode::never, false},
      {std::nullopt, "approval=sometimes", true, ApprovalMode::never, true},
      {std::nullopt, "approval=Ask", false, ApprovalMode::ask, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.setting + (k.task ? " task" : " prompt"));
    test::write_text(home / ".velkorrc", k.setting + "\n");
    CliOptions opts;
    opts.approval = k.flag;
    CaptureOutput out;
    EXPECT_EQ(start_up_mode(load_config(), opts, k.task), k.expect);
    EXPECT_EQ(out.text().find("is not ask, auto, never or yolo") != std::string::npos, k.warns)
        << out.text();
  }
}

}  // namespace
}  // namespace velkor
