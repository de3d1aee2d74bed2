#!/usr/bin/env python3
"""Writes the manual page from the program's own --help texts.

The help texts are the one place the options are described; this turns them
into roff and fills the @NAME@ markers of the page's template with them, so
the page and --help cannot drift apart.

    manpage.py PROGRAM TEMPLATE VERSION DATE OUTPUT

The help texts are read in a small fixed shape:
  "Usage: ..." and following lines indented to line up under it: synopsis;
  "  TERM   description" (two spaces, the term, two or more spaces): an entry,
      continued by lines indented further;
  "Heading:" alone on a line: the entries below it form that heading's list;
  "Keys: A does this, B does that.": a list of keys;
  any other line: running text, paragraphs split by blank lines.
"""
import re
import subprocess
import sys

COMMANDS = ["render", "render video", "bench", "analyse"]


def help_text(program, command):
    arguments = [program] + (command.split() if command else []) + ["--help"]
    result = subprocess.run(arguments, capture_output=True, text=True, check=False,
                            env={"ORL_NO_DIALOG": "1", "PATH": "/usr/bin:/bin"})
    if result.returncode != 0 or not result.stdout.startswith("Usage: "):
        sys.exit(f"manpage: '{' '.join(arguments)}' gave no help text (status {result.returncode})")
    return result.stdout


def escape(text):
    """Plain text for roff: backslashes, and dashes of options as minus signs."""
    text = text.replace("\\", "\\e")
    return re.sub(r"(?<![\w/])(--?[A-Za-z][\w-]*)", lambda m: "\\fB" + m.group(1).replace("-", "\\-") + "\\fR", text)


def term(text):
    """An entry's term: options bold, upper-case placeholders italic."""
    return re.sub(r"(?<![\\\w])([A-Z][A-Z_]*)(?!\w)", r"\\fI\1\\fR", escape(text))


def line_start(text):
    """A roff line may not begin with a dot or an apostrophe."""
    return "\\&" + text if text[:1] in (".", "'") else text


class Help:
    """One help text split into its synopsis and an ordered list of parts:
    ("text", lines), ("entries", heading, [[term, description]]),
    ("keys", [[key, what]]) and ("break",) where a paragraph or list ends."""

    def __init__(self, text):
        self.synopsis = []
        self.parts = []
        lines = text.rstrip("\n").split("\n")
        while lines and (lines[0].startswith("Usage: ") or (self.synopsis and lines[0].startswith("       "))):
            self.synopsis.append(lines.pop(0)[7:].strip())
        heading = None
        for line in lines:
            entry = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
            if not line.strip():
                heading = None
                self.parts.append(("break",))
            elif re.match(r"^[A-Z][A-Za-z ]*:$", line):
                heading = line[:-1]
                self.parts.append(("break",))
            elif line.startswith("Keys: "):
                keys = [item.strip().split(" ", 1) for item in line[6:].rstrip(".").split(",")]
                self.parts += [("keys", keys), ("break",)]
            elif re.match(r"^ {4,}\S", line) and self._last("entries"):
                last = self.parts[-1][2][-1]
                last[1] = (last[1] + " " + line.strip()).strip()
            elif entry:
                if not self._last("entries"):
                    self.parts.append(("entries", heading, []))
                self.parts[-1][2].append([entry.group(1), entry.group(2) or ""])
            else:
                if not self._last("text"):
                    self.parts.append(("text", []))
                self.parts[-1][1].append(line.strip())

    def _last(self, kind):
        return bool(self.parts) and self.parts[-1][0] == kind

    def roff(self, kinds, heading=None):
        """The parts of the given kinds, in order, as roff; entries only those
        under `heading`."""
        out = []
        for part in self.parts:
            if part[0] == "text" and "text" in kinds:
                out += [".PP", line_start(escape(" ".join(part[1])))]
            elif part[0] == "entries" and "entries" in kinds and part[1] == heading:
                out.append(".PP")
                for name, description in part[2]:
                    # Variable names are bold as a whole; options show their
                    # placeholders in italics.
                    shown = "\\fB" + name + "\\fR" if heading in ("Environment", "Tuning panel", "Keys") else term(name)
                    out += [".TP", line_start(shown), line_start(escape(description))]
            elif part[0] == "keys" and "keys" in kinds:
                out.append(".PP")
                for key, what in part[1]:
                    out += [".TP", "\\fB" + escape(key) + "\\fR", line_start(escape(what))]
        return "\n".join(out)


def synopsis(lines):
    out = []
    for line in lines:
        line = re.sub(r"\s+\(.*\)$", "", line)  # the pointers to other help texts
        words = line.split(" ", 1)
        out += [".br" if out else ".PP", "\\fB" + words[0] + "\\fR " + term(words[1] if len(words) > 1 else "")]
    return "\n".join(out)


def command_section(help_):
    """A command's whole help: its synopsis line, then text and options."""
    return synopsis(help_.synopsis) + "\n" + help_.roff(kinds=("text", "entries"))


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.strip().split("\n\n")[1])
    program, template, version, date, output = sys.argv[1:]
    main_help = Help(help_text(program, None))
    values = {
        "VERSION": version,
        "DATE": date,
        "SYNOPSIS": synopsis(main_help.synopsis),
        "DESCRIPTION": main_help.roff(kinds=("text",)),
        "OPTIONS": main_help.roff(kinds=("entries",)),
        "KEYS": main_help.roff(kinds=("keys",)) + main_help.roff(kinds=("entries",), heading="Keys"),
        "TUNING": main_help.roff(kinds=("entries",), heading="Tuning panel"),
        "ENVIRONMENT": main_help.roff(kinds=("entries",), heading="Environment"),
    }
    for command in COMMANDS:
        values[command.upper().replace(" ", "_")] = command_section(Help(help_text(program, command)))
    for name, value in values.items():
        if not value.strip():
            sys.exit(f"manpage: nothing found for @{name}@ in the help texts")
    with open(template, encoding="utf-8") as source:
        page = source.read()
    page = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], page)
    with open(output, "w", encoding="utf-8") as target:
        target.write(page)


if __name__ == "__main__":
    main()
