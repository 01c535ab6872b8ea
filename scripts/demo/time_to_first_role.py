#!/usr/bin/env python3
"""Prints how long a newcomer waits from a new clone to the first role's output.

Clones a commit of this repository into a temporary folder (as a new clone has no build folder),
runs `scripts/demo.sh` there with ccache disabled, and prints the seconds until the demo's first
role has printed its exit status (build included), then stops the demo. The packages of
scripts/setup.sh must be installed already.

    scripts/demo/time_to_first_role.py [COMMIT]      (default HEAD)
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

repository = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
commit = sys.argv[1] if len(sys.argv) > 1 else "HEAD"

with tempfile.TemporaryDirectory(prefix="quorvel-first-role-") as work:
    clone = os.path.join(work, "console")
    subprocess.run(["git", "clone", "--quiet", "--no-local", repository, clone], check=True)
    subprocess.run(["git", "-C", clone, "checkout", "--quiet", "--detach", commit], check=True)
    environment = dict(os.environ, CCACHE_DISABLE="1")
    for name in ("CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER"):
        environment.pop(name, None)
    started = time.monotonic()
    demo = subprocess.Popen(["scripts/demo.sh"], cwd=clone, env=environment, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    build_steps = 0
    build_done = None
    first_role = None
    for line in demo.stdout:
        if re.match(r"^\[\d+/\d+\] ", line):
            build_steps += 1
        elif line.startswith("######## ") and build_done is None:
            build_done = time.monotonic() - started
        elif line.startswith("(exit status ") and build_done is not None:
            first_role = time.monotonic() - started
            break
    os.killpg(demo.pid, signal.SIGTERM)
    demo.wait()
    if first_role is None:
        sys.exit(f"the demo of {commit} ended before a role printed its exit status")
    print(f"commit {commit}: {build_steps} build steps; configure+build {build_done:.0f} s; "
          f"first role's output at {first_role:.0f} s (load average "
          f"{os.getloadavg()[0]:.1f}, {os.cpu_count()} cores)")
