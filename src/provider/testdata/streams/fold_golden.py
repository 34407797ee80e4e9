#!/usr/bin/env python3
"""Writes <name>.golden beside each recorded stream <name>.sse: the reply a chat-completion
stream gives (text, finish reason, tool calls), folded here independently of the C++ code.
Run from anywhere: python3 fold_golden.py"""
import glob, json, os

here = os.path.dirname(os.path.abspath(__file__))
for path in sorted(glob.glob(os.path.join(here, "*.sse"))):
    raw = open(path, "rb").read().decode("utf-8", "replace")
    text, finish, calls = "", "stop", {}
    for line in raw.split("\n"):
        line = line.strip()
        if not line.startswith("data:"):
            continue
        payload = line[5:].strip()
        if payload == "[DONE]":
            break
        try:
            event = json.loads(payload)
        except ValueError:
            continue
        choices = event.get("choices") if isinstance(event, dict) else None
        if not isinstance(choices, list) or not choices or not isinstance(choices[0], dict):
            continue
        choice = choices[0]
        if isinstance(choice.get("finish_reason"), str) and choice["finish_reason"]:
            finish = choice["finish_reason"]
        delta = choice.get("delta")
        if not isinstance(delta, dict):
            continue
        if isinstance(delta.get("content"), str):
            text += delta["content"]
        for call in delta.get("tool_calls") or []:
            if not isinstance(call, dict):
                continue
            entry = calls.setdefault(call.get("index") or 0, ["", "", ""])
            fn = call.get("function") if isinstance(call.get("function"), dict) else {}
            for k, v in enumerate([call.get("id"), fn.get("name"), fn.get("arguments")]):
                if isinstance(v, str):
                    entry[k] += v
    out = []
    for index in sorted(calls):
        cid, name, args = calls[index]
        try:
            parsed = json.loads(args) if args else {}
        except ValueError:
            parsed = {}
        out.append({"id": cid or f"tc_{index}", "name": name,
                    "arguments": parsed if isinstance(parsed, dict) else {}})
    with open(path[:-4] + ".golden", "w") as f:
        json.dump({"text": text, "finish_reason": finish, "tool_calls": out}, f, indent=2)
        f.write("\n")
