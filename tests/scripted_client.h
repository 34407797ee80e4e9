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
  Json tools;  // the schemas offered, null when none
  std::string model;
  long max_tokens = 0;
};

class ScriptedClient : public ModelClient {
 public:
  void push(ScriptedReply reply) { script_.push_back(std::move(reply)); }

  ApiResult complete(const MessageList& messages, const ModelCallbacks& callbacks,
                     const Json* tools, const Settings& settings) override {
    const TokenCallback& on_token = callbacks.on_token;
    if (keep_requests) {
      requests.push_back({messages.to_json(), tools != nullptr, tools ? *tools : Json(),
                          settings.model_id, settings.max_tokens});
    }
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
  // Off: requests are answered but not kept (a long session would keep every conversation).
  bool keep_requests = true;

 private:
  std::deque<ScriptedReply> script_;
};

// Stands in for the implementation of every row of a tool set: records each call and answers
// from `answers` by tool name (ok, the name's entry), else ok with "ran <name>". `on_run` may
// throw (Interrupted, say) to simulate a tool that is interrupted.
class RecordingTools {
 public:
  void install(ToolSet& set) {
    ToolSet recorded;
    for (ToolRow row : set.rows()) {
      row.impl = [this, name = row.name](const Json& args, const std::string& workdir) {
        return run(name, args, workdir);
      };
      recorded.add(std::move(row));
    }
    set = std::move(recorded);
  }
  TR run(const std::string& name, const Json& args, const std::string& workdir) {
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

// Answers every question from a script, in order; records the questions. An exhausted script
// answers as end of input does.
class ScriptedAsker : public Asker {
 public:
  AskAnswer ask(const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return {AskAnswer::Kind::eof, ""};
    AskAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void push_line(std::string text) { answers.push_back({AskAnswer::Kind::line, std::move(text)}); }
  void push(AskAnswer::Kind kind) { answers.push_back({kind, ""}); }
  std::deque<AskAnswer> answers;
  std::vector<std::string> questions;
};

// An agent wired to the fakes: the scripted model, recording tools, scripted questions.
struct ScriptedAgent {
  explicit ScriptedAgent(const std::string& dir)
      : client(std::make_shared<ScriptedClient>()),
        tools(std::make_shared<RecordingTools>()),
        asker(std::make_shared<ScriptedAsker>()),
        agent(dir, default_settings(), client) {
    tools->install(agent.tools);
    agent.asker = asker;
  }
  std::shared_ptr<ScriptedClient> client;
  std::shared_ptr<RecordingTools> tools;
  std::shared_ptr<ScriptedAsker> asker;
  Agent agent;
};

}  // namespace velkor::test
