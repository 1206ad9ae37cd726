#!/usr/bin/python3
"""Checks that what README.md and docs/*.md quote of the code stands in the code.

    check_readme.py SOURCE_FOLDER

In the documents:
- a fenced block after <!-- code: FILE FUNCTION --> is lines of FUNCTION in FILE: they
  stand there in that order, one after another, indentation aside;
- a diff after <!-- change KEY: FILE FUNCTION --> is a change to FUNCTION: its lines but
  the added ones stand there as above, and where the key's row in src/experiments.cpp goes
  through OpenGL values, an added line names one that the removed lines do not;
- where the paragraph before such a block says "In `function()`", that is the note's
  function;
- a block after <!-- sketch --> is code that is not the program's: its OpenGL and Qt names
  stand in the installed headers;
- a block after <!-- output: FILE --> is lines that the program prints: paths and sizes
  aside, each is made of texts that FILE's string literals hold;
- any other fenced block is no C++ (sh, text): only the files it names are checked; code
  indented instead of fenced is refused;
- a backticked function, OpenGL or Qt name, qualified or camelCase name stands in the
  project's code, or else in the headers of Qt, OpenGL or QGLViewer; a file named exists;
- "`NAME` in `FUNCTION()`" says that NAME stands in that function's body, "`NAME` in
  `FILE`" in that file;
- the program's keys: each key that the help window describes has a table row
  "| **KEY** | DESCRIPTION |" with the program's own words, and no row gives other words;
- the Debian row of the table of packages lists what scripts/install-deps.sh installs.
Prints each fault with its document's line, and fails if there is any.
"""

import glob
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CODE_FOLDERS = ["src", "tests", "bench", "samples", "scripts", "data", "cmake", ".ci"]
PATH_PREFIXES = tuple(folder + "/" for folder in CODE_FOLDERS + ["docs"])
KEY_NAMES = {"Escape": "Esc", "PageDown": "Page Down", "PageUp": "Page Up"}

faults = []


def fault(document, line, text):
    faults.append("%s:%d: %s" % (os.path.relpath(document, ROOT), line, text))


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def code_files():
    files = [os.path.join(ROOT, "CMakeLists.txt")]
    for folder in CODE_FOLDERS:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            files += [os.path.join(base, name) for name in names]
    return files


SOURCES = {os.path.relpath(path, ROOT): read(path) for path in code_files()
           if not path.endswith(".png")}
SRC = {path: text for path, text in SOURCES.items() if path.startswith("src/")}
BASENAMES = {os.path.basename(path) for path in SOURCES}


def words(text):
    return set(re.findall(r"[A-Za-z_]\w*", text))


CODE_WORDS = set().union(*(words(text) for text in SOURCES.values()))
_header_words = None


def header_words():
    """Every name in the installed headers of OpenGL, Qt 5 and QGLViewer, read once."""
    global _header_words
    if _header_words is None:
        folders = ["/usr/include/GL", "/usr/include/QGLViewer"]
        folders += [folder for folder in glob.glob("/usr/include/*/qt5") + ["/usr/include/qt5",
                                                                             "/usr/include/qt"]
                    if os.path.isdir(os.path.join(folder, "QtCore"))]
        _header_words = set()
        for folder in folders:
            for base, _, names in os.walk(folder):
                for name in names:
                    with open(os.path.join(base, name), encoding="latin-1") as file:
                        _header_words |= words(file.read())
    return _header_words


def without_comments_and_strings(text):
    """The text with comments, string and character literals blanked, lines kept."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text,
                  flags=re.S)


def function_bodies(name, files=None):
    """The bodies of the functions of that name (Class::name, or name alone for any class or
    none) defined in the files, or in src/: each a list of lines, the braces' lines too."""
    bodies = []
    last = name.split("::")[-1]
    qualifier = name[:-len(last)]
    # At the start of a line, as this code base writes a definition's first line.
    definition = re.compile(r"^[A-Za-z_][^;(\n]*?\b" + (re.escape(qualifier) if qualifier
                                                      else r"(?:\w+::)?")
                            + re.escape(last) + r"\s*\(", re.M)
    for path in files or sorted(SRC):
        text = SOURCES.get(path) or ""
        bare = without_comments_and_strings(text)
        for found in definition.finditer(bare):
            opening = bare.find("{", found.end())
            ending = bare.find(";", found.end())
            if opening < 0 or (0 <= ending < opening):
                continue  # a declaration
            depth = 0
            for at in range(opening, len(bare)):
                depth += {"{": 1, "}": -1}.get(bare[at], 0)
                if depth == 0:
                    break
            first = text.rfind("\n", 0, opening) + 1
            bodies.append(text[first:at + 1].split("\n"))
    return bodies


def stands_in(lines, body):
    """Whether the lines stand in the body one after another, indentation aside."""
    wanted = [line.strip() for line in lines if line.strip()]
    have = [line.strip() for line in body]
    return any(have[at:at + len(wanted)] == wanted for at in range(len(have) - len(wanted) + 1))


CALL = re.compile(r"([A-Za-z_]\w*(?:(?:::|\.|->)[A-Za-z_]\w*)*)\s*\(")
# Not within a file's or a package's name (mesa-libGL-devel).
NAMED = re.compile(r"(?<![-/.\w])(?:gl[A-Z]\w*|GL_\w+|Q[A-Z]\w*[a-z]\w*|[a-z]+[A-Z]\w*|\w+::\w+)"
                   r"(?![-\w])")


def code_names(span):
    """The names in a piece of code that must stand somewhere: functions called, OpenGL and
    Qt names, qualified and camelCase ones."""
    names = set()
    for call in CALL.findall(span):
        names |= set(re.split(r"::|\.|->", call))
    for name in NAMED.findall(span):
        names |= set(name.split("::"))
    return names


def known(name):
    return name in CODE_WORDS or name in header_words()


def check_paths(document, line, text):
    for token in re.findall(r"[\w./-]+", text):
        token = token.rstrip(".")
        if token.startswith(PATH_PREFIXES):
            if not os.path.exists(os.path.join(ROOT, token)):
                fault(document, line, "no such file in the repository: %s" % token)
        elif re.fullmatch(r"[\w.-]+\.(?:cpp|h|py|sh|cmake)", token) and token not in BASENAMES:
            fault(document, line, "no file of that name in the repository: %s" % token)


def experiment_rows():
    """Each key of the experiments' table and the text of its row."""
    table = SRC["src/experiments.cpp"]
    starts = [(found.group(1), found.start())
              for found in re.finditer(r"\{Qt::Key_(\w+),", table)]
    ends = [start for _, start in starts[1:]] + [table.find("};", starts[-1][1])]
    return {key: table[start:end] for (key, start), end in zip(starts, ends)}


def literal(strings):
    """The value of adjacent C string literals."""
    return "".join(re.sub(r"\\(.)", r"\1", part)
                   for part in re.findall(r'"((?:\\.|[^"\\])*)"', strings))


STRINGS = r'((?:"(?:\\.|[^"\\])*"\s*)+)'


def key_descriptions():
    """What the help window's Keyboard tab says of each of the program's keys."""
    described = {}
    for key, text in re.findall(r"setKeyDescription\(Qt::Key_(\w+),\s*" + STRINGS + r"\)",
                                SRC["src/messages.cpp"]):
        described[key] = literal(text)
    for key, row in experiment_rows().items():
        described[key] = literal(re.match(r"\{Qt::Key_\w+,\s*" + STRINGS, row).group(1))
    experiments = SRC["src/experiments.cpp"]
    reset = re.search(r"resetKey = Qt::Key_(\w+);", experiments).group(1)
    described[reset] = literal(re.search(r"resetTeaches = " + STRINGS + ";",
                                         experiments).group(1))
    return {KEY_NAMES.get(key, key): text for key, text in described.items()}


def check_block(document, line, note, language, lines):
    check_paths(document, line, "\n".join(lines))
    code = re.fullmatch(r"code: (\S+) (\S+)", note or "")
    change = re.fullmatch(r"change (\w+): (\S+) (\S+)", note or "")
    if code or change:
        path, function = (code or change).groups()[-2:]
        if path not in SRC:
            fault(document, line, "the block quotes %s, which is not in src/" % path)
            return
        bodies = function_bodies(function, [path])
        if not bodies:
            fault(document, line, "%s defines no function %s" % (path, function))
            return
        if change:
            if language != "diff":
                fault(document, line, "a change is a diff block")
            kept = [text[1:] for text in lines if not text.startswith("+")]
            added = [text[1:] for text in lines if text.startswith("+")]
            removed = [text[1:] for text in lines if text.startswith("-")]
        else:
            kept, added, removed = lines, [], []
        if not any(stands_in(kept, body) for body in bodies):
            fault(document, line, "these lines do not stand in %s, in %s:\n    %s"
                  % (function, path, "\n    ".join(text.strip() for text in kept)))
        for name in sorted(code_names("\n".join(added))):
            if not known(name):
                fault(document, line, "the change names %s, which neither the code nor the "
                      "headers know" % name)
        if change:
            check_change_key(document, line, change.group(1), added, removed)
    elif note and note.startswith("output: "):
        check_output(document, line, note[len("output: "):], lines)
    elif note == "sketch":
        for name in sorted(code_names(re.sub(r"//[^\n]*", "", "\n".join(lines)))):
            if name not in header_words() and name not in CODE_WORDS:
                fault(document, line, "the sketch names %s, which no header knows" % name)
    elif note:
        fault(document, line, "unknown note <!-- %s -->" % note)
    elif language in ("cpp", "c++", "diff", ""):
        fault(document, line, "a %s block without a note that says where it comes from"
              % (language or "plain"))


def check_output(document, line, path, lines):
    """Each line that the program prints, its paths and sizes aside, is made of the texts in
    the file's string literals."""
    if path not in SRC:
        fault(document, line, "the block's lines come from %s, which is not in src/" % path)
        return
    texts = re.findall(r'"((?:\\.|[^"\\])*)"', SRC[path])
    for printed in lines:
        for piece in re.split(r"(?:^|\s)/\S+?(?=,|$)|\d+x\d+|\d+", printed):
            piece = piece.strip(" ,")
            if piece and not any(piece in text for text in texts):
                fault(document, line, "%s prints no %r: %s" % (path, piece, printed))


def check_change_key(document, line, key, added, removed):
    row = experiment_rows().get(key)
    if row is None:
        fault(document, line, "no experiment has the key %s" % key)
        return
    values = [name for name in re.findall(r'\{\w+, "([^"]*)"\}', row)
              if re.fullmatch(r"GL_\w+", name)]
    if not values:
        return
    wanted = [value for value in values
              if any(value in words(text) for text in added)
              and not any(value in words(text) for text in removed)]
    if not wanted:
        fault(document, line, "the change names none of the values that the key %s goes "
              "through (%s)" % (key, ", ".join(values)))


def check_text(document, text, first_line):
    """Backticked names, places claimed for them, and files linked."""
    flat = text.replace("\n", " ")
    line_of = lambda at: first_line + text.count("\n", 0, at)
    for span in re.finditer(r"`([^`]+)`", flat):
        for name in sorted(code_names(span.group(1))):
            if not known(name):
                fault(document, line_of(span.start()),
                      "`%s`: %s stands neither in the code nor in the headers"
                      % (span.group(1), name))
        check_paths(document, line_of(span.start()), span.group(1))
    for claim in re.finditer(r"`([^`]+)` in `([\w:]+)\(\)`", flat):
        names, function = code_names(claim.group(1)), claim.group(2)
        bodies = function_bodies(function)
        if not bodies:
            fault(document, line_of(claim.start()), "no function %s in src/" % function)
        for name in sorted(names):
            if bodies and not any(name in words("\n".join(body)) for body in bodies):
                fault(document, line_of(claim.start()), "%s is not in %s()" % (name, function))
    for claim in re.finditer(r"`([^`]+)` in `((?:src|tests|bench|scripts|data|samples)/[\w./-]+)`",
                             flat):
        within = words(SOURCES.get(claim.group(2), ""))
        for name in sorted(code_names(claim.group(1)) - within):
            fault(document, line_of(claim.start()), "%s is not in %s" % (name, claim.group(2)))
    for link in re.finditer(r"\]\(([^)#\s]+)", flat):
        target = link.group(1)
        if "://" not in target and not os.path.exists(
                os.path.join(os.path.dirname(document), target)):
            fault(document, line_of(link.start()), "the link goes nowhere: %s" % target)


def check_keys(document, text):
    described = key_descriptions()
    rows = [(text.count("\n", 0, found.start()) + 1, found.group(1), found.group(2).strip())
            for found in re.finditer(r"^\| \*\*([^*|]+)\*\* \|([^|]*)\|", text, re.M)]
    for line, key, words_shown in rows:
        if key in described and words_shown != described[key]:
            fault(document, line, "the help window says of %s: %r, not %r"
                  % (key, described[key], words_shown))
    for key in sorted(set(described) - {key for _, key, _ in rows}):
        fault(document, 1, "no table row for the key %s: | **%s** | %s |"
              % (key, key, described[key]))


def check_packages(document, text):
    """The Debian row of the table of packages lists what scripts/install-deps.sh installs:
    the build's and the formats' columns its packages, the tests' column the ones it adds
    for --tests."""
    script = SOURCES["scripts/install-deps.sh"]
    installed = set(re.search(r"^packages=\(([^)]*)\)", script, re.M).group(1).split())
    for_tests = set(re.search(r"^\s*packages\+=\(([^)]*)\)", script, re.M).group(1).split())
    row = re.search(r"^\| Debian[^|]*\|(.*)\|\s*$", text, re.M)
    if not row:
        fault(document, 1, "no table row of Debian's packages")
        return
    line = text.count("\n", 0, row.start()) + 1
    cells = [set(cell.replace("`", "").split()) for cell in row.group(1).split("|")]
    for what, listed, wanted in (("to build and run", cells[0] | cells[1], installed),
                                 ("for the tests", cells[2], for_tests)):
        if listed != wanted:
            fault(document, line, "Debian's packages %s differ from scripts/install-deps.sh's:"
                  " %s missing, %s too many" % (what, " ".join(sorted(wanted - listed)) or
                                                "none", " ".join(sorted(listed - wanted)) or
                                                "none"))


def check_named_place(document, line, note, paragraph):
    """A block whose paragraph says "In `function()`" comes from that function."""
    said = re.findall(r"\bIn `(\w+)\(\)`", paragraph)
    place = re.fullmatch(r"(?:code|change \w+): \S+ (\S+)", note)
    if said and place and said[-1] != place.group(1).split("::")[-1]:
        fault(document, line, "the text says the lines are in %s(), the note %s"
              % (said[-1], place.group(1)))


def check(document):
    text = read(document)
    prose = []
    note = None
    lines = text.split("\n")
    at = 0
    while at < len(lines):
        fence = re.match(r"```(\S*)", lines[at])
        comment = re.fullmatch(r"<!-- (.*) -->", lines[at].strip())
        if fence:
            end = next((i for i in range(at + 1, len(lines)) if lines[i].startswith("```")),
                       None)
            if end is None:
                fault(document, at + 1, "a code block that does not end")
                break
            check_block(document, at + 1, note, fence.group(1), lines[at + 1:end])
            note = None
            prose += [""] * (end + 1 - at)
            at = end + 1
            continue
        if re.match(r"( {4}|\t)", lines[at]) and at > 0 and not lines[at - 1].strip():
            fault(document, at + 1, "indented code is not checked: a fenced block, with a "
                  "note where it comes from")
        if comment:
            note = comment.group(1)
            check_named_place(document, at + 1, note, "\n".join(prose).split("\n\n")[-1])
        elif lines[at].strip():
            if note:
                fault(document, at + 1, "<!-- %s --> is not followed by a code block" % note)
            note = None
        prose.append("" if comment else lines[at])
        at += 1
    check_text(document, "\n".join(prose), 1)
    return text


def main():
    readme = os.path.join(ROOT, "README.md")
    text = check(readme)
    check_keys(readme, text)
    check_packages(readme, text)
    for document in sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))):
        check(document)
    for line in faults:
        print(line)
    if faults:
        sys.exit("%d places in the documents do not match the code" % len(faults))
    print("Every quoted line, name, file and key description stands in the code")


if __name__ == "__main__":
    main()
