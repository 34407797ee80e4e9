// In-process fakes for the turn loop: a model client that answers from a script and records every
// request, and a tool runner that records calls and answers from a table. No server, no threads,
// no waiting. Test code only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/model_client.h"
#include "platform/interrupt.h"

namespace velkor::test {

// A chat message as the conversation stores it.
inline Json msg(const std::string& role, const Json& content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

// One scripted answer of the model.
struct ScriptedReply {
  std::vector<std::string> pieces;  // text pieces handed to on_token in order
  std::vector<ToolCall> calls;      // tool calls returned with the reply
  std::string error;                // non-empty: raise ApiError with this message
  bool interrupt = false;           // raise Interrupted (after the pieces)
  std::string finish_reason = "stop";

  static ScriptedReply text(std::string t) { return {{std::move(t)}, {}, "", false, "stop"}; }
  static ScriptedReply pieces_of(std::vector<std::string> ps) {
    return {std::move(ps), {}, "", false, "stop"};
  }
  static ScriptedReply tool(std::string name, Json args, std::string id = "c1") {
    return {
        {}, {ToolCall{std::move(id), std::move(name), std::move(args)}}, "", false, "tool_calls"};
  }
  static ScriptedReply failure(std::string message) {
    return {{}, {}, std::move(message), false, ""};
  }
  static ScriptedReply ctrl_c() { return {{}, {}, "", true, ""}; }
};

// One request as the client saw it.
struct SeenRequest {
  Json messages;
  bool tools_offered = false;
  std::string model;
  long max_tokens = 0;
};

class ScriptedClient : public ModelClient {
 public:
  void push(ScriptedReply reply) { script_.push_back(std::move(reply)); }

  ApiResult complete(const Json& messages, const TokenCallback& on_token, const Json* tools,
                     const Settings& settings) override {
    requests.push_back({messages, tools != nullptr, settings.model_id, settings.max_tokens});
    if (script_.empty()) throw ApiError("script exhausted");
    ScriptedReply reply = std::move(script_.front());
    script_.pop_front();
    ApiResult result;
    for (const auto& piece : reply.pieces) {
      if (on_token && !piece.empty()) on_token(piece);
      result.text += piece;
    }
    if (reply.interrupt) throw Interrupted();
    if (!reply.error.empty()) throw ApiError(reply.error);
    result.tool_calls = std::move(reply.calls);
    result.finish_reason = reply.finish_reason;
    return result;
  }

  std::size_t pending() const { return script_.size(); }
  std::vector<SeenRequest> requests;

 private:
  std::deque<ScriptedReply> script_;
};

// Records tool calls; answers from `answers` by tool name (ok, the name's entry), else ok with
// "ran <name>". `on_run` may throw (Interrupted, say) to simulate a tool that is interrupted.
class RecordingTools : public ToolRunner {
 public:
  TR run(const std::string& name, const Json& args, const std::string& workdir) override {
    calls.push_back({name, args, workdir});
    if (on_run) on_run(name);
    auto it = answers.find(name);
    return TR(true, it == answers.end() ? "ran " + name : it->second);
  }
  struct Call {
    std::string name;
    Json args;
    std::string workdir;
  };
  std::vector<Call> calls;
  std::map<std::string, std::string> answers;
  std::function<void(const std::string&)> on_run;
};

// An agent wired to the two fakes.
struct ScriptedAgent {
  explicit ScriptedAgent(const std::string& dir)
      : client(std::make_shared<ScriptedClient>()),
        tools(std::make_shared<RecordingTools>()),
        agent(dir, default_settings(), client, tools) {}
  std::shared_ptr<ScriptedClient> client;
  std::shared_ptr<RecordingTools> tools;
  Agent agent;
};

}  // namespace velkor::test
