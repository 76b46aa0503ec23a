#!/usr/bin/env python3
"""Validates summary.json files against the schema and compares each with
the summary.txt beside it, byte for byte in every name and count.

    summary_json_check.py SCHEMA SUMMARY_TXT SUMMARY_JSON [SUMMARY_TXT SUMMARY_JSON]...

Prints one line per fault and exits 1 when there is any."""
import json
import sys

import jsonschema

SECTIONS = {b"[Top 10 Client]": "clients", b"[Top 10 Virus]": "viruses",
            b"[Top 10 File]": "files", b"[Summary]": "outcomes"}
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


def atoi_clamped(text):
    """The count as the program reads it: atoi, clamped to 32 bits."""
    i = 0
    while i < len(text) and text[i:i + 1] in b" \t\n\v\f\r":
        i += 1
    sign = 1
    if i < len(text) and text[i:i + 1] in b"+-":
        sign = -1 if text[i:i + 1] == b"-" else 1
        i += 1
    digits = b""
    while i < len(text) and text[i:i + 1].isdigit():
        digits += text[i:i + 1]
        i += 1
    value = sign * int(digits or b"0")
    return max(INT32_MIN, min(INT32_MAX, value))


def text_lists(path):
    lists = {name: [] for name in SECTIONS.values()}
    current = None
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if b"=" in line:
                if current is not None:
                    key, _, count = line.rpartition(b"=")
                    lists[current].append((key, atoi_clamped(count)))
            elif line in SECTIONS:
                current = SECTIONS[line]
    return lists


def name_bytes(name):
    return name.encode("utf-8") if isinstance(name, str) else bytes(name)


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = []
    for txt, js in zip(argv[2::2], argv[3::2]):
        with open(js, "rb") as f:
            raw = f.read()
        try:
            document = json.loads(raw.decode("utf-8"))
        except ValueError as error:
            faults.append(f"{js}: not JSON in UTF-8: {error}")
            continue
        for error in validator.iter_errors(document):
            faults.append(f"{js}: {error.message} at {list(error.absolute_path)}")
        expected = text_lists(txt)
        for list_name, entries in expected.items():
            got = [(name_bytes(e["name"]), e["count"]) for e in document.get(list_name, [])]
            if got != entries:
                faults.append(f"{js}: {list_name} differs from {txt}: {got[:5]} against {entries[:5]}")
            for e in document.get(list_name, []):
                if isinstance(e["name"], list):
                    try:
                        bytes(e["name"]).decode("utf-8")
                        faults.append(f"{js}: valid UTF-8 written as bytes: {e['name']}")
                    except UnicodeDecodeError:
                        pass
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
