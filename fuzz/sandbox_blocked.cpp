// The explanation of a stopped command reads a program's output: any bytes (made UTF-8 as the
// tools make them) give either nothing or one line "blocked by the sandbox: <what> (<where>)",
// valid UTF-8 and without a line feed, under each backend and with the network open or closed.
// Input: "output\0command".
#include "tools/sandbox_blocked.h"

#include <string>

#include "fuzz_check.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::nul_parts(fuzz::as_text(data, size), 2);
  const std::string output = decode_utf8_lossy(parts[0]);
  const std::string command = decode_utf8_lossy(parts[1]);
  const std::string workdir = "/nonexistent-velkor-fuzz/work";
  for (SandboxBackend backend : {SandboxBackend::bubblewrap, SandboxBackend::landlock}) {
    for (bool network : {false, true}) {
      SandboxRun run;
      run.confined = true;
      run.backend = backend;
      run.confinement.network = network;
      run.confinement.writable = {workdir, "/nonexistent-velkor-fuzz/tmp"};
      run.confinement.kept_read_only = {workdir + "/.git"};
      std::string line = blocked_by_sandbox(output, run, workdir, command);
      if (line.empty()) continue;
      check(line.starts_with("blocked by the sandbox: "), "the line lacks its opening", line);
      check(line.back() == ')', "the line lacks its closing parenthesis", line);
      check(line.find('\n') == std::string::npos, "the line holds a line feed", line);
      check(is_valid_utf8(line), "the line is not UTF-8", line);
      check(!network || !line.starts_with("blocked by the sandbox: network access"),
            "the network was blamed while open", line);
    }
  }
  return 0;
}
