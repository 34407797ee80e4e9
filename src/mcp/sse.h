// The framing of a text/event-stream body: lines in, events out. A line "field: value" (one blank
// after the colon is dropped) adds to the event being read; a line starting with ":" is a comment
// (servers send them to keep a connection open); an empty line ends the event. "data" lines are
// joined with line feeds; "id" sets the last event id (kept across events, for resuming with
// Last-Event-ID; one holding a NUL is ignored); "retry" with digits only sets the wait before
// reconnecting, in milliseconds. An event with no data is not handed on (a server's priming event
// carries only an id and a retry). Data past `max_data` bytes makes the event `oversized`: its
// data is dropped and only the fact is handed on.
//
// Lines are given without their terminator (CR LF, LF or CR). A plain value; one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

struct SseEvent {
  std::string type = "message";
  std::string data;
  std::string id;  // the last event id as of this event
  bool oversized = false;
};

class SseReader {
 public:
  explicit SseReader(std::size_t max_data = std::size_t{16} << 20) : max_data_(max_data) {}

  // Takes one line; an event when the line ended one that carries data.
  std::optional<SseEvent> feed(std::string_view line);
  // The end of the body: an event left without its empty line is dropped, as a browser does.
  void finish() { reset_event(); }

  const std::string& last_event_id() const { return last_id_; }
  std::optional<long> retry_ms() const { return retry_ms_; }

 private:
  void reset_event();

  std::size_t max_data_;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  bool oversized_ = false;
  std::string last_id_;
  std::optional<long> retry_ms_;
};

}  // namespace velkor
