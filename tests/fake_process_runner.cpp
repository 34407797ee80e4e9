#include "fake_process_runner.h"

#include <chrono>

#include "platform/errors.h"
#include "platform/text.h"

namespace velkor::test {
namespace {

class FakeChild : public Child {
 public:
  FakeChild(std::shared_ptr<ScriptedChild> script, double end_grace)
      : s_(std::move(script)), end_grace_(end_grace) {}
  ~FakeChild() override { end(end_grace_); }

  pid_t pid() const override { return 0; }

  bool write(std::string_view bytes) override {
    {
      std::lock_guard lock(s_->mutex);
      if (s_->input_closed || s_->status) return false;
      s_->input.append(bytes);
      if (s_->on_input) s_->on_input(*s_, bytes);
    }
    s_->changed.notify_all();
    return true;
  }

  void close_input() override {
    std::lock_guard lock(s_->mutex);
    s_->input_closed = true;
  }

  std::optional<ChildLine> take_line(double) override {
    std::lock_guard lock(s_->mutex);
    return pop();
  }

  std::optional<ChildLine> take_line_quietly(double timeout) override {
    std::unique_lock lock(s_->mutex);
    s_->changed.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
      return !s_->lines.empty() || s_->output_closed || s_->status.has_value();
    });
    return pop();
  }

  bool output_ended() override {
    std::lock_guard lock(s_->mutex);
    return s_->lines.empty() && (s_->output_closed || s_->status.has_value());
  }

  std::optional<int> wait_exit(double) override {
    std::lock_guard lock(s_->mutex);
    return s_->status;
  }

  int end(double grace_secs) override {
    int status;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->ended_with_grace) {
        s_->ended_with_grace = grace_secs;
        s_->input_closed = true;
        if (!s_->status) s_->status = s_->status_on_end;
      }
      status = *s_->status;
    }
    s_->changed.notify_all();
    return status;
  }

 private:
  std::optional<ChildLine> pop() {
    if (s_->lines.empty()) return std::nullopt;
    ChildLine line = std::move(s_->lines.front());
    s_->lines.pop_front();
    return line;
  }

  std::shared_ptr<ScriptedChild> s_;
  double end_grace_;
};

}  // namespace

ScriptedChild& FakeProcessRunner::next_child() {
  script_.push_back(std::make_shared<ScriptedChild>());
  return *script_.back();
}

ProcessResult FakeProcessRunner::run(const std::vector<std::string>& argv,
                                     const ProcessOptions& opts) {
  runs.push_back({argv, opts});
  ProcessResult r;
  if (!results.empty()) {
    r = std::move(results.front());
    results.pop_front();
  }
  if (opts.mode == OutputMode::merged_lines) {
    if (opts.on_line)
      for (const auto& line : split_lines(r.out)) opts.on_line(line);
    r.out.clear();
  }
  return r;
}

std::unique_ptr<Child> FakeProcessRunner::start(const ChildOptions& opts) {
  std::shared_ptr<ScriptedChild> s;
  if (script_.empty()) {
    s = std::make_shared<ScriptedChild>();
  } else {
    s = std::move(script_.front());
    script_.pop_front();
  }
  s->started_with = opts;
  started.push_back(s);
  if (s->start_errno) throw OsError(*s->start_errno, opts.argv.empty() ? "" : opts.argv[0]);
  return std::make_unique<FakeChild>(s, opts.end_grace);
}

}  // namespace velkor::test
