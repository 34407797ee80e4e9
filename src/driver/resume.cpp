#include "driver/resume.h"

#include "agent/agent.h"
#include "agent/session_index.h"
#include "agent/session_lock.h"
#include "driver/conversation_list.h"
#include "platform/interrupt.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

using Kind = ResumeRequest::Kind;

ResumeOutcome end_with(int status, const std::string& error) {
  if (!error.empty()) p(c(bRED, "  Error: " + error));
  return {status, error};
}

// "2025-01-31T23:59:59.123456" as "2025-01-31 23:59:59".
std::string saved_when(const std::string& saved) {
  if (saved.empty()) return "at an unknown time";
  std::string when = cp_prefix(saved, 19);
  if (when.size() > 10 && when[10] == 'T') when[10] = ' ';
  return visible_controls(when);
}

// Asks before resuming a conversation that another live process has open; true to go on.
bool may_resume_open(Agent& agent, const ConversationEntry& entry, ResumeOutcome& outcome) {
  const std::optional<long> holder = conversation_holder(entry.id);
  if (!holder) return true;
  const std::string which = "conversation " + short_id(entry.id) +
                            " is open in another process (pid " + std::to_string(*holder) + ")";
  AskAnswer answer = agent.asker->ask(c(bYLW, BOLD, "\n  ⚠  The " + which + ".\n") +
                                      c(bBLK, "  Resume it here as well? [") + c(bGRN, "y") +
                                      c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] "));
  if (answer.kind == AskAnswer::Kind::no_terminal) {
    outcome = end_with(1, "the " + which +
                              ", and there is no terminal to ask whether to resume "
                              "it here too; --fork starts a copy of it");
    return false;
  }
  const std::string typed = to_lower_ascii(strip(answer.text));
  if (answer.kind == AskAnswer::Kind::line && (typed == "y" || typed == "yes")) return true;
  p(c(bBLK, "  ◦ Not resumed; --fork starts a copy of it."));
  outcome = {answer.kind == AskAnswer::Kind::interrupted ? 130 : 1, "not resumed: the " + which};
  return false;
}

// The entry's conversation becomes the agent's.
ResumeOutcome take(Agent& agent, const ConversationEntry& entry, const ResumeRequest& request) {
  ResumeOutcome outcome;
  if (!request.fork && !may_resume_open(agent, entry, outcome)) return outcome;
  AutosaveRead read = read_conversation(entry);
  if (read.state != AutosaveRead::State::loaded) {
    const std::string what = request.kind == Kind::latest
                                 ? "The autosaved conversation"
                                 : "The conversation " + short_id(entry.id);
    p(c(bYLW,
        "  ⚠  " + what + " cannot be used (" + visible_controls(read.error) +
            (read.kept_as.empty() ? "" : "); it is kept as " + visible_controls(read.kept_as)) +
            "); starting a new one."));
    return outcome;
  }
  agent.messages = std::move(read.messages);
  agent.session_id = read.id;
  const std::string count = " (" + std::to_string(agent.messages.size()) + " messages)";
  if (request.fork) {
    agent.session_id = random_uuid();
    p(c(bBLK, "  ◦ Forked the conversation " + short_id(read.id) + " saved " +
                  saved_when(read.saved) + " as " + short_id(agent.session_id) + count));
  } else if (request.kind == Kind::latest) {
    p(c(bBLK, "  ◦ Continuing the conversation saved " + saved_when(read.saved) + count));
  } else {
    p(c(bBLK, "  ◦ Resuming the conversation " + short_id(read.id) + " saved " +
                  saved_when(read.saved) + count));
  }
  // An autosave of this directory in the earlier form, named without an id, goes on being the
  // conversation's file; any other is written where the id says.
  if (!request.fork && entry.source == ConversationEntry::Source::autosave &&
      entry.path == AUTOSAVE_DIR() + "/" + autosave_key(agent.autosave_for) + ".json") {
    agent.keep_autosave_in(entry.path);
  }
  agent.lock.hold(agent.session_id);
  return outcome;
}

ResumeOutcome resume_by_id(Agent& agent, const ResumeRequest& request) {
  std::vector<ConversationEntry> found = conversations_matching(request.id);
  const std::string shown = visible_name(request.id);
  if (found.empty()) {
    return end_with(1, "no conversation has an id that starts with '" + shown +
                           "' (velkor sessions lists those of a directory)");
  }
  if (found.size() > 1) {
    ConversationList list;
    const std::size_t shown_rows = std::min<std::size_t>(found.size(), 10);
    list.older = found.size() - shown_rows;
    list.entries.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(shown_rows));
    for (auto& e : list.entries) summarize(e);
    print_lines(conversation_lines("Conversations whose id starts with '" + shown + "'", list,
                                   false, COLS()));
    return end_with(1, "'" + shown + "' is the start of " + std::to_string(found.size()) +
                           " conversations' ids; give more of the id");
  }
  return take(agent, found.front(), request);
}

ResumeOutcome pick(Agent& agent, const ResumeRequest& request) {
  ConversationList list = conversations_of(agent.autosave_for, kPickLimit);
  std::vector<const ConversationEntry*> choices = pickable(list);
  if (choices.empty()) {
    // Damaged ones are shown all the same: the user learns why there is nothing to resume.
    if (!list.entries.empty())
      print_lines(conversation_lines(directory_title(agent.autosave_for), list, false, COLS()));
    p(c(bBLK, "  ◦ No conversation of this directory to resume; starting a new one."));
    return {};
  }
  std::string question;
  for (const auto& line :
       conversation_lines(directory_title(agent.autosave_for), list, true, COLS()))
    question += line + "\n";
  const std::string prompt = c(bBLK, "\n  Resume which? [") +
                             c(bYLW, "1-" + std::to_string(choices.size())) +
                             c(bBLK, ", Enter for a new conversation] ");
  question += prompt;
  while (true) {
    AskAnswer answer = agent.asker->ask(question);
    switch (answer.kind) {
      case AskAnswer::Kind::no_terminal:
        return end_with(2,
                        "--resume without an id asks which conversation, and there is no "
                        "terminal to ask on; give the id (velkor sessions lists them)");
      case AskAnswer::Kind::eof:
        return {0, "no conversation chosen"};
      case AskAnswer::Kind::interrupted:
        return {130, "Interrupted"};
      case AskAnswer::Kind::line:
        break;
    }
    const std::string typed = strip(answer.text);
    if (typed.empty()) {
      p(c(bBLK, "  ◦ Starting a new conversation."));
      return {};
    }
    std::size_t n = 0;
    if (typed.size() <= 4 && typed.find_first_not_of("0123456789") == std::string::npos)
      n = std::stoul(typed);
    if (n >= 1 && n <= choices.size()) return take(agent, *choices[n - 1], request);
    p(c(bYLW, "  ⚠  Not a number from the list: '" + visible_name(typed) + "'"));
    question = prompt;
  }
}

ResumeOutcome resume(Agent& agent, const ResumeRequest& request) {
  switch (request.kind) {
    case Kind::none:
      return {};
    case Kind::latest: {
      std::optional<ConversationEntry> latest = latest_autosave(agent.autosave_for);
      if (!latest) {
        p(c(bBLK, "  ◦ No autosaved conversation for this directory; starting a new one."));
        return {};
      }
      return take(agent, *latest, request);
    }
    case Kind::by_id:
      return resume_by_id(agent, request);
    case Kind::pick:
      return pick(agent, request);
  }
  return {};
}

}  // namespace

ResumeOutcome resume_at_start(Agent& agent, const ResumeRequest& request) {
  try {
    return resume(agent, request);
  } catch (const Interrupted&) {
    // Ctrl+C while the files are read ends the start-up as it ends a one-shot task.
    p();
    p(c(bYLW, "  ⚠  Interrupted."));
    return {130, "Interrupted"};
  } catch (const std::exception& e) {
    return end_with(1, visible_controls(e.what()));
  }
}

}  // namespace velkor
