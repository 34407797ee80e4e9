// The stdio transport: one JSON-RPC message per line on the server's standard input and output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "mcp/connection.h"
#include "mcp/jsonrpc.h"
#include "mcp/server_log.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLine = std::size_t{16} << 20;
constexpr std::size_t kStderrTail = 20;
constexpr double kReaderSlice = 0.1;
constexpr double kEndGrace = 2;

struct Pending {
  std::optional<RpcReply> reply;
  std::deque<Json> progress;
  bool wants_progress = false;
};

class StdioConnection : public Connection {
 public:
  StdioConnection(std::unique_ptr<Child> child, std::string log_path)
      : child_(std::move(child)), log_(std::move(log_path)) {
    reader_ = std::thread([this] { read_loop(); });
  }
  ~StdioConnection() override { close(); }

  RpcReply request(const std::string& method, const Json& params,
                   const RequestOptions& opts) override;
  void notify(const std::string& method, const Json& params) override {
    child_->write(rpc_notification(method, params) + "\n");
  }
  void set_protocol(const WireProtocol&) override {}
  void close() override;
  std::string broken() const override {
    std::lock_guard lock(m_);
    return broken_;
  }
  std::vector<std::string> recent_stderr() const override {
    std::lock_guard lock(m_);
    return {tail_.begin(), tail_.end()};
  }

 private:
  void read_loop();
  void take(const ChildLine& line);
  void answer_request(const RpcMessage& msg);
  void cancel(long long id, const std::string& reason) {
    Json params = Json::object();
    params["requestId"] = id;
    params["reason"] = reason;
    notify("notifications/cancelled", params);
  }

  std::unique_ptr<Child> child_;
  ServerLog log_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<long long, Pending> pending_;  // under m_
  long long next_id_ = 1;                 // under m_
  std::string broken_;                    // under m_
  std::deque<std::string> tail_;          // under m_
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::once_flag closed_;
};

RpcReply StdioConnection::request(const std::string& method, const Json& params,
                                  const RequestOptions& opts) {
  std::unique_lock lock(m_);
  if (!broken_.empty()) return rpc_failure(RpcReply::Kind::closed, broken_);
  const long long id = next_id_++;
  Pending& p = pending_[id];
  p.wants_progress = static_cast<bool>(opts.on_progress);
  Json sent = params.is_null() ? Json::object() : params;
  if (p.wants_progress && sent.is_object()) sent["_meta"]["progressToken"] = id;
  lock.unlock();
  if (!child_->write(rpc_request(id, method, sent) + "\n")) {
    lock.lock();
    pending_.erase(id);
    // A server that exited has its last words read by now or in a moment: they say more.
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return !broken_.empty(); });
    return rpc_failure(RpcReply::Kind::closed,
                       broken_.empty() ? "the server does not take input" : broken_);
  }
  lock.lock();
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::clamp(opts.timeout, 0.0, 1e6)));
  while (true) {
    auto ready = [&] {
      const Pending& q = pending_[id];
      return q.reply.has_value() || !q.progress.empty() || !broken_.empty();
    };
    if (opts.interruptible) {
      try {
        interruptible_wait_until(cv_, lock, deadline, ready);
      } catch (const Interrupted&) {
        pending_.erase(id);
        lock.unlock();
        cancel(id, "The user interrupted the call.");
        throw;
      }
    } else {
      cv_.wait_until(lock, deadline, ready);
    }
    Pending& q = pending_[id];
    if (!q.progress.empty()) {
      std::deque<Json> got;
      got.swap(q.progress);
      lock.unlock();
      for (const Json& n : got) opts.on_progress(n);
      lock.lock();
      continue;
    }
    if (q.reply) {
      RpcReply r = std::move(*q.reply);
      pending_.erase(id);
      return r;
    }
    if (!broken_.empty()) {
      pending_.erase(id);
      return rpc_failure(RpcReply::Kind::closed, broken_);
    }
    if (Clock::now() >= deadline) {
      pending_.erase(id);
      lock.unlock();
      cancel(id, "The request timed out.");
      return rpc_failure(RpcReply::Kind::timeout,
                         "no answer to " + method + " within " +
                             std::to_string(static_cast<long>(opts.timeout)) + " s");
    }
  }
}

void StdioConnection::read_loop() {
  while (!stop_.load()) {
    std::optional<ChildLine> line = child_->take_line_quietly(kReaderSlice);
    if (line) {
      take(*line);
      continue;
    }
    if (child_->output_ended()) {
      {
        std::lock_guard lock(m_);
        if (broken_.empty()) broken_ = "the server exited";
      }
      log_.note("the server's output ended");
      cv_.notify_all();
      return;
    }
  }
}

void StdioConnection::take(const ChildLine& line) {
  if (line.stream == ChildStream::err) {
    log_.line(line.text);
    std::lock_guard lock(m_);
    tail_.push_back(cp_prefix(decode_utf8_lossy(line.text), 300));
    if (tail_.size() > kStderrTail) tail_.pop_front();
    return;
  }
  if (line.cut) {
    log_.note("dropped a line of more than " + std::to_string(kMaxLine >> 20) + " MB on stdout");
    // With one request waiting, the line was almost surely its answer.
    std::lock_guard lock(m_);
    if (pending_.size() == 1 && !pending_.begin()->second.reply) {
      pending_.begin()->second.reply =
          rpc_failure(RpcReply::Kind::error, "the server's answer is longer than 16 MB");
      pending_.begin()->second.reply->code = kRpcInternalError;
      cv_.notify_all();
    }
    return;
  }
  RpcMessage msg = read_rpc_message(line.text);
  switch (msg.kind) {
    case RpcMessage::Kind::not_protocol:
      log_.note("stdout, " + msg.reason + ": " + cp_prefix(decode_utf8_lossy(line.text), 200));
      return;
    case RpcMessage::Kind::response:
    case RpcMessage::Kind::error_response: {
      const long long id = our_request_id(msg.id);
      {
        std::lock_guard lock(m_);
        auto it = pending_.find(id);
        if (it != pending_.end() && !it->second.reply) {
          it->second.reply = rpc_reply_from(msg);
          cv_.notify_all();
          return;
        }
      }
      if (msg.kind == RpcMessage::Kind::error_response && msg.id.is_null())
        log_.note("error from the server: " + msg.message);
      else
        log_.note("dropped an answer for id " + msg.id.dump() + ", which nobody waits for");
      return;
    }
    case RpcMessage::Kind::notification:
      if (msg.method == "notifications/progress" && msg.params.is_object() &&
          msg.params.contains("progressToken")) {
        const long long id = our_request_id(msg.params["progressToken"]);
        std::lock_guard lock(m_);
        auto it = pending_.find(id);
        if (it != pending_.end() && it->second.wants_progress) {
          it->second.progress.push_back(msg.params);
          if (it->second.progress.size() > 64) it->second.progress.pop_front();
          cv_.notify_all();
        }
      } else if (msg.method == "notifications/tools/list_changed") {
        if (on_list_changed) on_list_changed();
      } else if (msg.method == "notifications/message" && msg.params.is_object()) {
        log_.note("log: " +
                  cp_prefix(msg.params.dump(-1, ' ', false, Json::error_handler_t::replace), 500));
      }
      return;
    case RpcMessage::Kind::request:
      answer_request(msg);
      return;
  }
}

void StdioConnection::answer_request(const RpcMessage& msg) {
  if (msg.method == "ping") {
    child_->write(rpc_result(msg.id, Json::object()) + "\n");
    return;
  }
  log_.note("refused the server's request " + msg.method);
  child_->write(rpc_error(msg.id, kRpcMethodNotFound, "Method not found") + "\n");
}

void StdioConnection::close() {
  std::call_once(closed_, [this] {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    const int status = child_->end(kEndGrace);
    log_.note("the server ended with status " + std::to_string(status));
    {
      std::lock_guard lock(m_);
      if (broken_.empty()) broken_ = "the connection was closed";
    }
    cv_.notify_all();
  });
}

}  // namespace

std::vector<std::string> server_environment(const NameValues& entry_env, const EnvLookup& env) {
  std::vector<std::string> out;
  for (const char* name : {"PATH", "HOME", "LANG", "TERM", "TMPDIR", "USER"}) {
    bool overridden = false;
    for (const auto& [n, v] : entry_env) overridden = overridden || n == name;
    if (overridden) continue;
    if (auto value = env(name)) out.push_back(std::string(name) + "=" + *value);
  }
  for (const auto& [name, value] : entry_env) out.push_back(name + "=" + value);
  return out;
}

std::unique_ptr<Connection> start_stdio_connection(const McpServerEntry& entry,
                                                   ProcessRunner& runner,
                                                   const std::string& workdir,
                                                   const std::string& log_path) {
  ChildOptions opts;
  opts.argv.push_back(entry.command);
  opts.argv.insert(opts.argv.end(), entry.args.begin(), entry.args.end());
  opts.env = server_environment(entry.env, process_env());
  opts.cwd = entry.cwd.empty() ? workdir : _resolve(workdir, entry.cwd);
  opts.stderr_to = StderrTo::pipe;
  opts.max_line = kMaxLine;
  opts.max_queued = 4 * kMaxLine;
  opts.end_grace = kEndGrace;
  return std::make_unique<StdioConnection>(runner.start(opts), log_path);
}

}  // namespace velkor
