#!/usr/bin/env python3
"""A tool server of the legacy era over stdio whose one tool carries no annotations, for the
end-to-end test of the approval question (the reference servers annotate every tool)."""
import json
import sys

TOOLS = [{"name": "stamp", "description": "Stamps a note",
          "inputSchema": {"type": "object", "properties": {"note": {"type": "string"}}}}]


def answer(message_id, result):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message_id, "result": result}) + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    message = json.loads(line)
    method, message_id = message.get("method"), message.get("id")
    if message_id is None:
        continue
    if method == "initialize":
        answer(message_id, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                            "serverInfo": {"name": "plain", "version": "1"}})
    elif method == "tools/list":
        answer(message_id, {"tools": TOOLS})
    elif method == "tools/call":
        note = message["params"].get("arguments", {}).get("note", "")
        answer(message_id, {"content": [{"type": "text", "text": "stamped: " + note}]})
    else:
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message_id, "error": {
            "code": -32601, "message": "Method not found"}}) + "\n")
        sys.stdout.flush()
