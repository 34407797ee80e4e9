// What tool servers send: lines read as JSON-RPC messages, and event-stream bodies framed into
// events whose data is read as messages in turn. Whatever arrives, reading never fails, answers
// carry an id, and an event never holds more data than its limit.
#include <string>

#include "fuzz_check.h"
#include "mcp/jsonrpc.h"
#include "mcp/sse.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

void read_message(std::string_view text) {
  RpcMessage m = read_rpc_message(text);
  switch (m.kind) {
    case RpcMessage::Kind::request:
      check(m.id.is_string() || m.id.is_number_integer() || m.id.is_number_unsigned(),
            "a request id of another type");
      break;
    case RpcMessage::Kind::response:
    case RpcMessage::Kind::error_response:
      check(!m.id.is_discarded(), "an answer without an id");
      // What the client does with an answer: match its id and quote its parts.
      (void)our_request_id(m.id);
      (void)m.result.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case RpcMessage::Kind::notification:
      check(m.id.is_null(), "a notification with an id");
      break;
    case RpcMessage::Kind::not_protocol:
      check(!m.reason.empty(), "refused without a reason");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  // The stdio form: one message per line.
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) nl = input.size();
    read_message(input.substr(start, nl - start));
    start = nl + 1;
  }
  // The HTTP form: the same bytes as an event stream, with a small limit to reach it.
  constexpr std::size_t kLimit = 256;
  SseReader sse(kLimit);
  start = 0;
  while (start < input.size()) {
    std::size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) nl = input.size();
    if (auto event = sse.feed(input.substr(start, nl - start))) {
      check(event->data.size() <= kLimit, "an event over its limit");
      check(!event->oversized || event->data.empty(), "an oversized event kept its data");
      check(event->oversized || !event->data.empty(), "an empty event was handed on");
      read_message(event->data);
    }
    start = nl + 1;
  }
  sse.finish();
  if (auto retry = sse.retry_ms()) check(*retry >= 0, "a negative retry");
  check(sse.last_event_id().find('\0') == std::string::npos, "an id holding a NUL");
  return 0;
}
