#!/usr/bin/env python3
"""A tiny offline chat-completion server for the demo.

It answers every POST with a streamed reply in the "data:" event format. The first request of a
task gets a short remark and a list_files tool call; once the conversation holds a tool result it
answers with a Markdown summary. It prints the port it listens on, then serves until killed.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def chunk(delta, finish=None):
    return {"choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


def tool_round():
    yield chunk({"role": "assistant", "content": "Let me look at the project first.\n"})
    yield chunk({"tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                                  "function": {"name": "list_files", "arguments": ""}}]})
    for part in ['{"path": ', '".", "recursive": ', "true}"]:
        yield chunk({"tool_calls": [{"index": 0, "function": {"arguments": part}}]})
    yield chunk({}, "tool_calls")


def answer_round():
    text = (
        "## Project overview\n\n"
        "This demo project holds a small **Python** script and a README.\n\n"
        "| File | Purpose |\n|---|---|\n| `hello.py` | prints a greeting |\n"
        "| `README.md` | explains the project |\n\n"
        "```python\nprint(\"hello, world\")\n```\n\n"
        "Everything here ran offline against a local fake provider.\n"
    )
    for word in text.split(" "):
        yield chunk({"content": word + " "})
    yield chunk({}, "stop")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        has_tool_result = any(m.get("role") == "tool" for m in body.get("messages", []))
        events = answer_round() if has_tool_result else tool_round()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        for event in events:
            self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
            self.wfile.flush()
            time.sleep(0.03)
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
