// The body of a streamed chat-completion reply, cut into pieces at points drawn from the input:
// the lines, the reply text, the finish reason and the tool calls must come out the same as when
// the body arrives in one piece (in blocks of lines as the client reads it, too) and as the fold
// over a whole JSON tree per event gives them, and the tool calls must be usable whatever the body
// held.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/line_splitter.h"
#include "platform/text.h"
#include "provider/stream_reply.h"
#include "stream_fold_reference.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

struct Reply {
  std::string text, finish_reason, tokens;
  std::vector<ToolCall> calls;
  std::vector<long long> announced;
};

// The lines of `body` delivered in pieces; a piece size of 0 means the whole body at once.
std::vector<SplitLine> split(std::string_view body, fuzz::Rng* rng,
                             std::size_t cap = LineSplitter::kNoCap) {
  LineSplitter splitter(cap);
  std::vector<SplitLine> got;
  if (!rng) {
    splitter.feed(body, got);
  } else {
    while (!body.empty()) {
      // Mostly small pieces, now and then a large one.
      std::size_t n = rng->below(8) == 0 ? 1 + rng->below(4096) : 1 + rng->below(9);
      n = std::min(n, body.size());
      splitter.feed(body.substr(0, n), got);
      body.remove_prefix(n);
    }
  }
  splitter.finish(got);
  return got;
}

std::vector<std::string> lines_of(std::string_view body, fuzz::Rng* rng) {
  std::vector<std::string> lines;
  for (auto& line : split(body, rng)) lines.push_back(std::move(line.text));
  return lines;
}

// The same, as the streaming client gets them: pieces' lines in blocks, read back one by one.
std::vector<std::string> lines_in_blocks(std::string_view body, fuzz::Rng& rng) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  while (!body.empty()) {
    std::size_t n = std::min<std::size_t>(1 + rng.below(200), body.size());
    std::string block;
    splitter.feed(body.substr(0, n), block);
    body.remove_prefix(n);
    std::size_t pos = 0;
    std::string_view line;
    while (next_line(block, pos, line)) lines.emplace_back(line);
  }
  std::vector<SplitLine> rest;
  splitter.finish(rest);
  for (auto& line : rest) lines.push_back(std::move(line.text));
  return lines;
}

// A line without its terminator (LF or CR LF); a last line without LF has none.
std::string_view content_of(std::string_view line) {
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with("\n")) return line.substr(0, line.size() - 1);
  return line;
}

template <class Handle>
Reply fold(const std::vector<std::string>& lines, Handle handle) {
  StreamAccumulator acc;
  Reply r;
  for (const auto& line : lines) {
    if (!handle(
            line, acc, [&](const std::string& t) { r.tokens += t; },
            [&](long long index) { r.announced.push_back(index); })) {
      break;
    }
  }
  r.text = acc.text;
  r.finish_reason = acc.finish_reason;
  r.calls = finish_tool_calls(acc);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 8 bytes choose the cuts; the rest is the body.
  uint64_t seed = 0;
  std::size_t skip = std::min<std::size_t>(size, 8);
  for (std::size_t i = 0; i < skip; ++i) seed = seed << 8 | data[i];
  std::string_view body = fuzz::as_text(data + skip, size - skip);

  std::vector<std::string> whole = lines_of(body, nullptr);
  fuzz::Rng rng{seed};
  std::vector<std::string> cut = lines_of(body, &rng);
  check(whole == cut, "the lines depend on where the body was cut");
  fuzz::Rng block_rng{seed};
  check(lines_in_blocks(body, block_rng) == whole, "lines read from blocks differ");
  std::string joined;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::size_t nl = whole[i].find('\n');
    check(nl == std::string::npos || nl + 1 == whole[i].size(), "a line feed inside a line");
    check(nl != std::string::npos || i + 1 == whole.size(),
          "a line without a line feed before the end");
    joined += whole[i];
  }
  check(joined == body, "the lines do not add up to the body");

  // With a cap the same lines come out, those longer than the cap cut to it.
  std::size_t cap = 1 + seed % 64;
  fuzz::Rng capped_rng{seed};
  std::vector<SplitLine> capped = split(body, &capped_rng, cap);
  check(capped.size() == whole.size(), "the cap changes the number of lines");
  for (std::size_t i = 0; i < capped.size() && i < whole.size(); ++i) {
    std::string_view content = content_of(whole[i]);
    if (content.size() <= cap) {
      check(!capped[i].cut && capped[i].text == whole[i], "a line within the cap was changed");
    } else {
      check(capped[i].cut && capped[i].text == content.substr(0, cap),
            "a line over the cap is not its beginning, marked cut");
    }
  }

  auto in_place = [](auto&&... a) { return handle_stream_line(a...); };
  Reply a = fold(whole, in_place);
  Reply b = fold(cut, in_place);
  check(a.text == b.text && a.finish_reason == b.finish_reason && a.calls == b.calls,
        "the reply depends on where the body was cut");
  // The events are read in place; the fold over a whole JSON tree per event is the reference.
  Reply t = fold(whole, [](auto&&... a) { return reference::handle_stream_line(a...); });
  check(a.text == t.text && a.finish_reason == t.finish_reason && a.calls == t.calls &&
            a.tokens == t.tokens && a.announced == t.announced,
        "the in-place reading differs from the JSON tree's");

  check(is_valid_utf8(a.text), "the reply text is not UTF-8", a.text);
  check(a.tokens == a.text, "the echoed fragments differ from the reply text");
  check(a.announced.size() == a.calls.size(), "a tool call announced twice or never");
  for (std::size_t i = 0; i < a.calls.size(); ++i) {
    const ToolCall& call = a.calls[i];
    check(!call.id.empty(), "a tool call without an id");
    check(call.arguments.is_object(), "tool call arguments that are not an object");
    check(call.arguments_error.empty() || call.arguments.empty(),
          "arguments kept although refused");
    // The calls go back to the provider in the next request: they must serialise.
    check(is_valid_utf8(call.id) && is_valid_utf8(call.name), "a tool call field is not UTF-8");
    (void)call.arguments.dump();
  }
  std::string stalled = cut_stalled_text(a.text);
  check(is_valid_utf8(stalled), "the cut of a stalled reply is not UTF-8", stalled);
  check(stalled == a.text || stalled.ends_with(STALL_MARKER), "a stalled reply cut without marker");
  return 0;
}
