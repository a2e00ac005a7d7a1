#!/usr/bin/env python3
"""Checks that the message tests pin every text of pelmora/messages.h.

Changes one string literal of the header at a time (a '#' before its closing quote), in a
scratch copy of the source tree, rebuilds the message test and runs it. Every change must make
the test fail; the script lists those that did not and exits with 1 if there are any.

    scripts/mutate-messages.py [scratch-dir]   (default: a new temporary folder)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
scratch = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="pelmora-mutate-")
source = os.path.join(scratch, "src")
build = os.path.join(scratch, "build")
jobs = os.environ.get("PELMORA_JOBS", str(os.cpu_count()))

shutil.rmtree(source, ignore_errors=True)
shutil.copytree(root, source, ignore=shutil.ignore_patterns(".git", "build*"))
header = os.path.join(source, "pelmora", "messages.h")
with open(header) as f:
    original = f.read()
# String literals outside comments.
tokens = re.finditer(r'//[^\n]*|"(?:[^"\\\n]|\\.)*"', original)
literals = [m for m in tokens if m.group(0).startswith('"')]


def run(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def test_passes():
    if run("cmake", "--build", build, "-j", jobs, "--target", "messages_test") != 0:
        sys.exit("the build failed")
    return run(os.path.join(build, "tests", "messages_test")) == 0


if run("cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Debug") != 0:
    sys.exit("cmake failed")
if not test_passes():
    sys.exit("the message test fails on the unchanged header")

survivors = []
for m in literals:
    with open(header, "w") as f:
        f.write(original[: m.end() - 1] + "#" + original[m.end() - 1 :])
    passed = test_passes()
    print(("SURVIVED " if passed else "caught   ") + m.group(0), flush=True)
    if passed:
        survivors.append(m.group(0))
with open(header, "w") as f:
    f.write(original)

print(f"{len(literals) - len(survivors)} of {len(literals)} changes caught")
sys.exit(1 if survivors else 0)
