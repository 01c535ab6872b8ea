"""A private X display for black-box tests: Xvfb on a display number the server picks itself,
with openbox as the window manager."""

import os
import select
import subprocess
import tempfile
import time


def start_display(width, height, env, timeout):
    """Starts Xvfb with one screen of width x height and openbox on it; returns the display name
    (":N") and the two processes once openbox manages windows. openbox runs with `env` and
    DISPLAY set to the new display. Stops what it started and raises when either does not come up
    within `timeout` seconds each."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    with os.fdopen(read_end, "rb", buffering=0) as display_pipe:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([display_pipe], [], [], max(0.0, deadline - time.monotonic()))
            chunk = display_pipe.read(16) if ready else b""
            if not chunk:
                stop([xvfb])
                raise RuntimeError("Xvfb did not start")
            number += chunk
    name = ":" + number.decode().strip()
    env = dict(env, DISPLAY=name)
    # openbox names itself on the display (what `wmctrl -m` sees) early in its start-up, but a
    # window mapped before the start-up ends is never managed and stays unmapped; its start-up
    # command runs once the start-up has ended. (A first start on a new system also rebuilds
    # font caches, which takes seconds on a loaded machine.)
    with tempfile.TemporaryDirectory() as folder:
        started = os.path.join(folder, "started")
        openbox = subprocess.Popen(["openbox", "--startup", f"touch {started}"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while not os.path.exists(started):
            if time.monotonic() > deadline or openbox.poll() is not None:
                stop([openbox, xvfb])
                raise AssertionError("the window manager did not start")
            time.sleep(0.1)
    return name, [xvfb, openbox]


def stop(processes):
    """Ends each process that is still running: SIGTERM, then SIGKILL after ten seconds."""
    for process in processes:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def window_titles(env):
    """The titles of the windows the window manager on env's DISPLAY lists."""
    listing = subprocess.run(["wmctrl", "-l"], env=env, capture_output=True).stdout.decode(
        errors="replace")
    # Each line: id, desktop, host, then the title.
    return [line.split(None, 3)[3] if len(line.split(None, 3)) == 4 else ""
            for line in listing.splitlines()]


def answer_box(process, env, title, keys, timeout):
    """Waits for the window `title` while the process runs, then raises it and presses the keys
    in it."""
    deadline = time.monotonic() + timeout
    while title not in window_titles(env):
        assert process.poll() is None, f"ended before the box: {process.communicate()}"
        assert time.monotonic() < deadline, f"no window titled {title!r}"
        time.sleep(0.2)
    subprocess.run(["wmctrl", "-F", "-a", title], env=env, check=True)
    time.sleep(0.5)
    for key in keys:
        subprocess.run(["xdotool", "key", key], env=env, check=True)
        time.sleep(0.3)
