// Peak memory of one turn whose tool call returns a large result, each case in a process of its
// own: run_command printing far past the 16 MB it keeps, read_file of a large file, and the
// streaming client reading one reply line far past its line cap. Goal: a peak of at most twice
// the result's (capped) size plus a constant; printed, as the ratio of the growth of the peak to
// the size of the result. Automatic compaction is off: it is the summary's cost, not the result's.
//
//   big_results_bench [file-MB=100] [line-MB=256]
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "agent/agent.h"
#include "fake_provider.h"
#include "peak_memory.h"
#include "platform/http_stream.h"
#include "term/style.h"

using namespace velkor;

namespace {

// Asks for one tool call and answers once it has its result.
class OneCallClient : public ModelClient {
 public:
  explicit OneCallClient(ToolCall call) : call_(std::move(call)) {}
  ApiResult complete(const MessageList& messages, const ModelCallbacks&, const Json*,
                     const Settings&) override {
    ApiResult r;
    if (messages.back().value("role", "") == "tool") {
      r.text = "The result was looked at and is as long as expected; nothing else to do.";
      return r;
    }
    r.finish_reason = "tool_calls";
    r.tool_calls.push_back(call_);
    return r;
  }

 private:
  ToolCall call_;
};

// One turn in a fresh agent: the peak growth and the result's size, in MB.
void turn_with(const std::string& dir, const ToolCall& call, double& grown_mb, double& result_mb) {
  auto client = std::make_shared<OneCallClient>(call);
  Agent agent(dir, default_settings(), client);
  agent._confirm_destructive = false;
  const long before = peak_rss_kb();
  agent.chat("look at the big result");
  grown_mb = static_cast<double>(peak_rss_kb() - before) / 1024;
  result_mb =
      static_cast<double>(agent.messages[2]["content"].get_ref<const std::string&>().size()) /
      1048576;
}

void print_row(const char* name, double grown, double result) {
  std::printf("%-34s %10.1f %12.1f %8.2f\n", name, result, grown, result > 0 ? grown / result : 0);
}

// Runs `body` in a child process, so that its peak is its own.
void in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  ::waitpid(pid, nullptr, 0);
}

// A loopback provider in a process of its own, answering once with one line of `bytes` bytes;
// its process id, and its address in `url`.
pid_t start_provider(std::size_t bytes, std::string& url) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    FakeProvider fake;
    fake.push(FakeResponse::raw({std::string(bytes, 'x') + "\n", "data: [DONE]\n"}));
    fake.start();
    const std::string line = fake.url() + "\n";
    if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char ch;
  while (::read(fds[0], &ch, 1) == 1 && ch != '\n') url += ch;
  ::close(fds[0]);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const long file_mb = argc > 1 ? std::atol(argv[1]) : 100;
  const long line_mb = argc > 2 ? std::atol(argv[2]) : 256;
  std::string home = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("COLUMNS", "100", 1);
  set_output_sink([](std::string_view) {});
  const std::string dir = home + "/project";
  std::filesystem::create_directories(dir);
  // What a result costs, not what summarising a conversation grown that large costs.
  std::ofstream(home + "/.velkorrc") << "compact_at=off\n";
  {
    std::ofstream big(dir + "/big.txt");
    const std::string line(99, 'x');
    for (long i = 0; i < file_mb * 1048576 / 100; ++i) big << line << '\n';
  }
  std::printf("%-34s %10s %12s %8s\n", "case", "result MB", "peak +MB", "ratio");
  in_child([&] {
    double grown, result;
    turn_with(dir, {"c1", "run_command", Json{{"command", "yes | head -c 100000000"}}}, grown,
              result);
    print_row("run_command, 100 MB printed", grown, result);
  });
  in_child([&] {
    double grown, result;
    turn_with(dir, {"c1", "read_file", Json{{"path", "big.txt"}}}, grown, result);
    print_row(("read_file, " + std::to_string(file_mb) + " MB").c_str(), grown, result);
  });
  // One reply line of line_mb megabytes, read through the streaming client's line reader from a
  // provider in a process of its own, so that the peak is the reader's alone.
  std::string url;
  pid_t provider = start_provider(static_cast<std::size_t>(line_mb) << 20, url);
  in_child([&] {
    const long before = peak_rss_kb();
    std::size_t longest = 0;
    try {
      HttpRequest request;
      request.url = url;
      request.body = "{}";
      request.timeout = 60;
      HttpStream stream(request);
      std::string_view got;
      while (stream.take(got, 60) == HttpStream::Take::line)
        longest = std::max(longest, got.size());
    } catch (const std::exception& e) {
      std::printf("  stream: %s\n", e.what());
    }
    const double grown = static_cast<double>(peak_rss_kb() - before) / 1024;
    std::printf("%-34s %10.1f %12.1f   (longest line taken: %zu bytes)\n",
                ("stream line of " + std::to_string(line_mb) + " MB").c_str(),
                static_cast<double>(line_mb), grown, longest);
  });
  if (provider > 0) ::kill(provider, SIGKILL);
  std::filesystem::remove_all(home);
  return 0;
}
