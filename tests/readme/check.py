#!/usr/bin/env python3
"""Runs every example of README.md with zan and compares what it prints.

    check.py README.md path/to/zan

Three kinds of ```zan block:
- a console session: lines starting with ">> " (and the indented lines after
  one) are typed, every other line is what the console must print. The typed
  text is piped to zan, whose console then shows no prompt and no echo.
- a script (no ">> "): run as a file; the ```text block right after it holds
  its expected output.
- ```zan gui: a script showing a window. With a display it is run with `view`
  made to return once the window is up, painted and closed again, so the
  layout is built and shown for real; without one, `layout` builds its face.
  Anything on standard error fails the example.
A session line ">> view [...]" is checked as gui too.
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*(\S*)\s*$")

# view shown, painted and closed, so a script that waits for a window ends.
GUI_PRELUDE = """
view-shown: :view
view: func [spec [block!]] [
    win: view-shown/no-wait spec
    ; a few turns of the event loop paint it (a bad draw block fails there)
    loop 20 [do-events/no-wait wait 0.01]
    print ["shown:" win/type win/text length? win/pane]
    unview/all
]
"""
# No display: layout builds the window's face without showing it.
LAYOUT_PRELUDE = """
view: func [spec [block!]] [
    win: layout spec
    print ["shown:" win/type win/text length? win/pane]
]
"""


def blocks(text):
    """Yields (line number, language, tag, body lines) for each fenced block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m and m.group(1):
            start, lang, tag = i + 1, m.group(1), m.group(2)
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            yield start, lang, tag, body
        i += 1


def run(zan, args, stdin, cwd):
    p = subprocess.run([zan] + args, input=stdin, capture_output=True, text=True,
                       cwd=cwd, timeout=120)
    return p.returncode, p.stdout, p.stderr


def session(body):
    """Splits a session into typed text and expected output."""
    typed, expected = [], []
    in_input = False
    for line in body:
        if line.startswith(">> "):
            typed.append(line[3:])
            in_input = True
        elif in_input and line.startswith(" ") and line.strip():
            typed.append(line)
        else:
            in_input = False
            expected.append(line)
    return typed, expected


def main():
    readme, zan = sys.argv[1], os.path.abspath(sys.argv[2])
    display = bool(os.environ.get("DISPLAY"))
    text = open(readme, encoding="utf-8").read()
    found = list(blocks(text))
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as cwd:
        for n, (line, lang, tag, body) in enumerate(found):
            if lang != "zan":
                continue
            checked += 1
            if any(l.startswith(">> ") for l in body):
                typed, expected = session(body)
                gui = any(l.lstrip().startswith("view ") for l in typed)
                prelude = (GUI_PRELUDE if display else LAYOUT_PRELUDE) if gui else ""
                # One expression of no value, so the console prints nothing for it.
                stdin = ("do [" + prelude + "] ()\n" if prelude else "") + "\n".join(typed) + "\n"
                status, out, err = run(zan, [], stdin, cwd)
                want = "\n".join(expected).strip("\n")
                got = "\n".join(l for l in out.split("\n")
                                if not l.startswith("shown: window")).strip("\n")
                if gui and "shown: window" not in out:
                    got += "\n(no window was shown)"
            else:
                script = "\n".join(body) + "\n"
                if tag == "gui":
                    script = "Zan []\n" + (GUI_PRELUDE if display else LAYOUT_PRELUDE) + script
                path = os.path.join(cwd, "example.zan")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(script)
                status, out, err = run(zan, [path], "", cwd)
                if tag == "gui":
                    want = "shown: window"
                    got = "shown: window" if "shown: window" in out else out
                else:
                    nxt = found[n + 1] if n + 1 < len(found) else None
                    if not nxt or nxt[1] != "text":
                        print(f"{readme}:{line}: a script example needs a ```text block of its output")
                        failures += 1
                        continue
                    want = "\n".join(nxt[3]).strip("\n")
                    got = out.strip("\n")
            # Markdown cannot be trusted with trailing spaces.
            want, got = (("\n".join(l.rstrip() for l in t.split("\n"))) for t in (want, got))
            if status != 0 or got != want or err.strip():
                failures += 1
                print(f"{readme}:{line}: FAIL (status {status})")
                print("--- expected\n" + want + "\n--- printed\n" + got)
                if err.strip():
                    print("--- stderr\n" + err.strip())
    if checked == 0:
        print(f"{readme}: no examples found")
        return 1
    print(f"{readme}: {checked} examples, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
