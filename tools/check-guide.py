#!/usr/bin/env python3
"""Keeps the host's guide true to the type library's IDL.

  check-guide.py IDL GUIDE [README HOST_VBS [HOST_JS HOST_CPP]]
  check-guide.py --self-test IDL GUIDE

Fails when an interface of the IDL has no "## `IName`" section in the guide,
when a member has no "### `Name`" heading in its interface's section, when a
member's section does not name each of its arguments, when an enumerator of
the IDL is not in the guide, or when the guide describes a member the IDL
does not have. With README and HOST_VBS, every line of the README's VBScript
block must also be a line of the host script it shows (so the README's
example is the tested one); with HOST_JS and HOST_CPP as well, every line of
the guide's VBScript, JScript and C++ blocks must be a line of the example in
that language (comment lines and "..." aside; a block marked "windows", as in
```vb windows, shows what cannot run under Wine and is not compared). --self-test removes each member from a copy of
the guide in turn and fails unless the check then fails.
"""
import re
import sys

# Argument names that say nothing beyond the member itself.
GENERIC = {"pVal", "newVal"}


def idl_members(text):
    """{interface: {member: [argument names]}} and the enumerators."""
    interfaces = {}
    for m in re.finditer(r"interface\s+(\w+)\s*:\s*\w+\s*\{(.*?)\};", text, re.S):
        members = interfaces.setdefault(m.group(1), {})
        for line in m.group(2).splitlines():
            d = re.match(r"\s*\[[^\]]*\]\s*HRESULT\s+(\w+)\s*\((.*)\)\s*;", line)
            if not d:
                continue
            args = members.setdefault(d.group(1), [])
            for arg in re.findall(r"\]\s*[\w\s\*]*?\b(\w+)\s*(?:,|$)", d.group(2)):
                if arg not in GENERIC and arg not in args:
                    args.append(arg)
    enums = re.findall(r"\b(TS_\w+)\s*=", text)
    return interfaces, enums


def guide_sections(text):
    """{interface: {member: section text}}."""
    sections, interface, member = {}, None, None
    for line in text.splitlines():
        h2 = re.match(r"## `(\w+)`", line)
        h3 = re.match(r"### `(\w+)`", line)
        if h2:
            interface, member = h2.group(1), None
            sections.setdefault(interface, {})
        elif line.startswith("## "):
            interface, member = None, None
        elif h3 and interface:
            member = h3.group(1)
            sections[interface][member] = ""
        elif interface and member:
            sections[interface][member] += line + "\n"
    return sections


def check(idl, guide):
    interfaces, enums = idl_members(idl)
    sections = guide_sections(guide)
    problems = []
    for interface, members in interfaces.items():
        if interface not in sections:
            problems.append("no section ## `%s`" % interface)
            continue
        for member, args in members.items():
            if member not in sections[interface]:
                problems.append("%s.%s: no heading ### `%s`" % (interface, member, member))
                continue
            for arg in args:
                if not re.search(r"\b%s\b" % re.escape(arg), sections[interface][member]):
                    problems.append("%s.%s: the argument %s is not described" % (interface, member, arg))
        for member in sections[interface]:
            if member not in members:
                problems.append("%s.%s is in the guide but not in the IDL" % (interface, member))
    for interface in sections:
        if interface not in interfaces:
            problems.append("%s is in the guide but not in the IDL" % interface)
    for enum in enums:
        if enum not in guide:
            problems.append("the enumerator %s is not in the guide" % enum)
    return problems


# The languages of the examples, by the info strings of their code blocks,
# and how a comment line begins in each.
LANGUAGES = {"vb": "vbs", "vbscript": "vbs", "js": "js", "cpp": "cpp"}
COMMENTS = {"vbs": "'", "js": "//", "cpp": "//"}


def blocks_of(text, language):
    """The code blocks of `language` ("vbs", "js", "cpp") in a Markdown text."""
    return [m.group(2) for m in re.finditer(r"^```(\w+)\n(.*?)^```", text, re.S | re.M)
            if LANGUAGES.get(m.group(1)) == language]


def lines_not_in(blocks, script, language, where):
    lines = {l.strip() for l in script.splitlines()}
    return ["%s line not in the %s example: %s" % (where, language, l.strip())
            for b in blocks for l in b.splitlines()
            if l.strip() and l.strip() not in lines and l.strip() != "..."
            and not l.strip().startswith(COMMENTS[language])]


def check_readme(readme, script):
    blocks = blocks_of(readme, "vbs")
    if not blocks:
        return ["the README has no ```vbscript block"]
    return lines_not_in(blocks, script, "vbs", "README")


def check_examples(guide, examples):
    """Every line of the guide's blocks is a line of its language's example."""
    problems = []
    for language, script in examples.items():
        blocks = blocks_of(guide, language)
        if not blocks:
            problems.append("the guide has no %s block" % language)
        problems += lines_not_in(blocks, script, language, "guide")
    return problems


def self_test(idl, guide):
    interfaces, _ = idl_members(idl)
    missed = []
    for interface, members in interfaces.items():
        for member in members:
            # The guide without that member's heading and section.
            cut = re.sub(r"### `%s`.*?(?=^##|\Z)" % member, "", guide, count=1, flags=re.S | re.M)
            if cut == guide or not check(idl, cut):
                missed.append("%s.%s" % (interface, member))
    return missed


def main(argv):
    if argv[1] == "--self-test":
        idl, guide = open(argv[2]).read(), open(argv[3]).read()
        missed = self_test(idl, guide)
        for m in missed:
            print("check-guide: removing %s from the guide went unnoticed" % m)
        count = sum(len(m) for m in idl_members(idl)[0].values())
        print("check-guide: %d members removed one at a time, %d unnoticed" % (count, len(missed)))
        return 1 if missed else 0
    problems = check(open(argv[1]).read(), open(argv[2]).read())
    if len(argv) > 4:
        problems += check_readme(open(argv[3]).read(), open(argv[4]).read())
    if len(argv) > 6:
        examples = {"vbs": open(argv[4]).read(), "js": open(argv[5]).read(), "cpp": open(argv[6]).read()}
        problems += check_examples(open(argv[2]).read(), examples)
    for p in problems:
        print("check-guide: " + p)
    if not problems:
        print("check-guide: every member of %s is in %s" % (argv[1], argv[2]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
