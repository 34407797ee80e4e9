// Small hook scripts and hook entries for the tests of hooks. Test code only.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "hooks/hook_config.h"
#include "test_support.h"

namespace velkor::test {

// An executable sh script `name` in `dir` with `body`; returns "./<name>", the command that runs
// it from `dir`.
inline std::string hook_script(const std::string& dir, const std::string& name,
                               const std::string& body) {
  write_text(dir + "/" + name, "#!/bin/sh\n" + body + "\n");
  ::chmod((dir + "/" + name).c_str(), 0755);
  return "./" + name;
}

inline HookCommand hook_entry(HookEvent event, std::string command, std::string matcher = "",
                              bool block_on_failure = false, double timeout_secs = 10) {
  HookCommand h;
  h.event = event;
  h.command = std::move(command);
  h.matcher = matcher;
  if (!matcher.empty()) h.pattern = std::make_shared<const Regex>(matcher);
  h.block_on_failure = block_on_failure;
  h.timeout_secs = timeout_secs;
  h.source = "/home/u/.velkor_settings.json";
  return h;
}

}  // namespace velkor::test
