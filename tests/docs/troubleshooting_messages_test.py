#!/usr/bin/env python3
"""Checks that docs/troubleshooting.md explains exactly the messages the code can give.

    troubleshooting_messages_test.py SOURCE_ROOT

The clients' messages are the rows of their message table, src/core/error_texts.inc: an
ORVO_ERROR row is a whole sentence, an ORVO_CONTEXT row a context that is followed by ": <cause>",
and each "{}" in them is a run-time part.

Where a message is still written where it arises (the publisher tool, a few library failures of
the core), it is the text handed to one of the error constructors in src/ and tools/ (.cc, .h):
fail, failed, failure, usageError, prefixedError, wrapError and Error{...}. Each argument of such
a call that holds text is one message; the context of wrapError is followed by ": <cause>". The
rows of the table that turns a Windows error code of the HTTPS client into a sentence,
codeText{...} and flagText{...}, are read the same way: their sentences reach the user after
"GET <url>: " through a function, not through a constructor.

An argument's text is read from its own level only: string literals (adjacent ones joined),
string constants named kSomething defined with a literal anywhere in those folders, and either
wrapped in std::string(...) or std::string_view(...); operands joined by "+". Everything else
(a variable, a number, another call's result, a macro between literals) is a run-time part and
written <> here. Both branches of "condition ? a : b" are messages of their own. A text whose
fixed parts hold no letter only passes another message on and is not one.

In the guide, every backticked text in the first column of a table whose first heading is
"Message" names one message; <anything> in it is a run-time part. The test fails when a message
of the code has no row, when a row names a message the code no longer has, and when a message
has two rows.
"""

import pathlib
import re
import sys

CONSTRUCTORS = {"fail", "failed", "failure", "usageError", "prefixedError", "wrapError"}
BRACED = {"Error", "codeText", "flagText"}
RUNTIME = "<>"

TOKEN = re.compile(
    r'(?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")'
    r"|(?P<char>'(?:[^'\\\n]|\\.)*')"
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
    r"|(?P<name>[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)"
    r"|(?P<number>\d[\w.']*)"
    r"|(?P<punct>::|->|&&|\|\||==|!=|<=|>=|[-+*/%<>=!?:;,.(){}\[\]&|^~#])"
    r"|(?P<space>\s+)",
    re.S,
)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
OPENERS = {"(": ")", "{": "}", "[": "]"}


def tokens(source):
    out = []
    for match in TOKEN.finditer(source):
        kind = match.lastgroup
        if kind in ("comment", "space"):
            continue
        out.append((kind, match.group()))
    return out


def literal_text(token):
    body = token[token.index('"') + 1:-1]
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), body)


def split_top(items, separators):
    """Splits a token list at the given punctuation where no bracket is open."""
    parts, current, depth = [], [], 0
    for kind, text in items:
        if kind == "punct" and text in "([{":
            depth += 1
        elif kind == "punct" and text in ")]}":
            depth -= 1
        if depth == 0 and kind == "punct" and text in separators:
            parts.append(current)
            current = []
            continue
        current.append((kind, text))
    parts.append(current)
    return parts


def ternary_branches(items):
    """The two results of a top-level "c ? a : b" (nested ones in b too), or the items alone."""
    question = split_top(items, {"?"})
    if len(question) < 2:
        return [items]
    rest = [t for part in question[1:] for t in part + [("punct", "?")]][:-1]
    depth, nested = 0, 0
    for i, (kind, text) in enumerate(rest):
        if kind == "punct" and text in "([{":
            depth += 1
        elif kind == "punct" and text in ")]}":
            depth -= 1
        elif depth == 0 and text == "?":
            nested += 1
        elif depth == 0 and text == ":":
            if nested == 0:
                return ternary_branches(rest[:i]) + ternary_branches(rest[i + 1:])
            nested -= 1
    return [items]


def operand_text(operand, constants):
    """The fixed text of one "+" operand, or None when it is a run-time part."""
    if not operand:
        return None
    if operand[0][0] == "name" and operand[0][1] in ("std::string", "std::string_view") and \
            len(operand) >= 3 and operand[1][1] in ("(", "{") and operand[-1][1] in (")", "}"):
        return operand_text(operand[2:-1], constants)
    if len(operand) == 1 and operand[0][0] == "name" and operand[0][1] in constants:
        return constants[operand[0][1]]
    if operand[0][0] != "string":
        return None
    pieces = []
    for kind, text in operand:
        if kind == "string":
            pieces.append(literal_text(text))
        elif kind == "name":
            pieces.append(RUNTIME)
        else:
            return None
    return "".join(pieces)


def template(items, constants):
    """The message an argument forms, with its run-time parts as <>, or None if it holds no text."""
    pieces, fixed = [], False
    for operand in split_top(items, {"+"}):
        text = operand_text(operand, constants)
        if text is None:
            pieces.append(RUNTIME)
        else:
            pieces.append(text)
            fixed = True
    if not fixed:
        return None
    text = re.sub(r"(?:<>)+", RUNTIME, "".join(pieces))
    return text if re.search(r"[A-Za-z]", text.replace(RUNTIME, "")) else None


def string_constants(token_lists):
    """kName -> text for every constant defined by literals: kName = "..." "...";  kName[] = "...";"""
    constants = {}
    for items in token_lists:
        for i, (kind, text) in enumerate(items):
            if kind != "name" or not re.fullmatch(r"k[A-Z]\w*", text):
                continue
            j = i + 1
            if j + 1 < len(items) and items[j][1] == "[" and items[j + 1][1] == "]":
                j += 2
            if j >= len(items) or items[j][1] != "=":
                continue
            j += 1
            parts = []
            while j < len(items) and items[j][0] == "string":
                parts.append(literal_text(items[j][1]))
                j += 1
            if parts and j < len(items) and items[j][1] == ";":
                constants.setdefault(text, "".join(parts))
    return constants


def call_arguments(items, start):
    """The tokens between the bracket at `start` and its partner."""
    close = OPENERS[items[start][1]]
    depth = 0
    for end in range(start, len(items)):
        text = items[end][1]
        if items[end][0] == "punct" and text in OPENERS:
            depth += 1
        elif items[end][0] == "punct" and text in ")}]":
            depth -= 1
            if depth == 0:
                assert text == close
                return items[start + 1:end]
    return items[start + 1:]


def messages_in(items, constants):
    found = []
    for i, (kind, text) in enumerate(items[:-1]):
        name = text.split("::")[-1]
        opener = items[i + 1][1]
        before = items[i - 1][1] if i else ""
        is_call = kind == "name" and name in CONSTRUCTORS and opener == "(" and before not in (".", "->")
        is_braced = kind == "name" and name in BRACED and opener == "{"
        if not (is_call or is_braced) or before in ("Error", "Status", "outcome"):
            continue  # a declaration, not a call
        arguments = split_top(call_arguments(items, i + 1), {","})
        for position, argument in enumerate(arguments):
            for branch in ternary_branches(argument):
                text = template(branch, constants)
                if text is None:
                    continue
                if name == "wrapError" and position == 0:
                    text += ": " + RUNTIME
                found.append(text)
    return found


TABLE = pathlib.Path("src") / "core" / "error_texts.inc"
TABLE_ROW = re.compile(r'ORVO_(ERROR|CONTEXT)\(\s*\w+\s*,\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')


def table_messages(text):
    """The messages of the table's rows, with "{}" as <> and a context followed by ": <>"."""
    found = []
    for match in TABLE_ROW.finditer(text):
        kind, literals = match.groups()
        message = "".join(literal_text(t) for t in re.findall(r'"(?:[^"\\\n]|\\.)*"', literals))
        message = message.replace("{}", RUNTIME)
        found.append(message + ": " + RUNTIME if kind == "CONTEXT" else message)
    return found


def code_messages(root):
    messages = {message: str(TABLE) for message in table_messages((root / TABLE).read_text(encoding="utf-8"))}
    files = [p for folder in ("src", "tools") for p in sorted((root / folder).rglob("*"))
             if p.suffix in (".cc", ".h", ".inc") and p != root / TABLE]
    token_lists = [tokens(p.read_text(encoding="utf-8")) for p in files]
    constants = string_constants(token_lists)
    for path, items in zip(files, token_lists):
        for message in messages_in(items, constants):
            messages.setdefault(message, str(path.relative_to(root)))
    return messages


def guide_messages(text):
    """Each backticked text of the first column of the "Message" tables, with its line number."""
    found, in_table = [], False
    for number, line in enumerate(text.splitlines(), 1):
        if not line.startswith("|"):
            in_table = False
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if not in_table:
            in_table = bool(cells) and cells[0] == "Message"
            header = True
            continue
        if header:
            header = False  # the |---| line
            continue
        for span in re.findall(r"`([^`]+)`", cells[0]):
            found.append((re.sub(r"<[^<>]*>", RUNTIME, span), number))
    return found


# The reading rules above, each on a line of code as it could appear, with the messages it gives.
EXTRACTION_CASES = [
    ('return fail("installer download incomplete");', ["installer download incomplete"]),
    ('return fail("option " + arg + " needs a value");', ["option <> needs a value"]),
    ('return fail(std::string(kGone) + ": " + why);', ["the file is gone: <>"]),
    ('return failed("bad flag syntax: " + arg);', ["bad flag syntax: <>"]),
    ('return wrapError(kContext, lastError());', ["the installer could not start: <>"]),
    ('return Error{"GET " + std::string(url) + ": " + std::string(cause)};', ["GET <>: <>"]),
    ('return failure(url, "the response body is closed");', ["the response body is closed"]),
    ('return fail(std::strerror(errno));', []),
    ('return fail(who + ": " + cause.error().message);', []),
    ('return failure(late ? kGone : "a " "split" " text");', ["the file is gone", "a split text"]),
    ('return fail("header \\"" HEADER_MACRO "\\" missing");', ['header "<>" missing']),
    ('return usageError(parsed.error().message);', []),
    ('Error fail(std::string message) { return Error{std::move(message)}; }', []),
    ('x.fail("not ours"); // fail("a comment")', []),
    ('codeText{12030, kGone}, codeText{12037, {}, flag::date}, flagText{flag::x, "a " "sentence"}',
     ["the file is gone", "a sentence"]),
]
CASE_CONSTANTS = 'constexpr char kContext[] = "the installer could not start";\n' \
                 'inline constexpr std::string_view kGone = "the file " "is gone";\n'


TABLE_CASES = [
    ('ORVO_ERROR(lockTaken, "another Orvo install or update is running")',
     ["another Orvo install or update is running"]),
    ('ORVO_ERROR(flagInvalidValue, "invalid value {} for flag -{}: {}")', ["invalid value <> for flag -<>: <>"]),
    ('ORVO_CONTEXT(receiptNotSaved, "save local installation receipt")', ["save local installation receipt: <>"]),
    ('ORVO_ERROR(header, "does not start with \\"{}\\"")\n// ORVO_ERROR is a comment here', ['does not start with "<>"']),
]


def check_extraction():
    constants = string_constants([tokens(CASE_CONSTANTS)])
    wrong = 0
    for row, expected in TABLE_CASES:
        got = table_messages(row)
        if got != expected:
            print(f"FAILED: table row {row!r}: {got}, expected {expected}")
            wrong += 1
    for code, expected in EXTRACTION_CASES:
        got = messages_in(tokens(code), constants)
        if got != expected:
            print(f"FAILED: extraction of {code!r}: {got}, expected {expected}")
            wrong += 1
    return wrong


def main():
    root = pathlib.Path(sys.argv[1])
    failures = check_extraction()
    code = code_messages(root)
    guide_path = root / "docs" / "troubleshooting.md"
    listed = guide_messages(guide_path.read_text(encoding="utf-8"))
    seen = {}
    for message, line in listed:
        if message in seen:
            print(f"FAILED: {guide_path.name}:{line}: `{message}` has a row already (line {seen[message]})")
            failures += 1
        seen.setdefault(message, line)
        if message not in code:
            print(f"FAILED: {guide_path.name}:{line}: `{message}` is no message of the code any more")
            failures += 1
    for message, where in sorted(code.items(), key=lambda item: (item[1], item[0])):
        if message not in seen:
            print(f"FAILED: {where}: `{message}` has no row in {guide_path.name}")
            failures += 1
    print(f"{len(code)} messages in the code, {len(listed)} in the guide, {failures} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
