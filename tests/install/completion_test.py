#!/usr/bin/env python3
"""The completion scripts in their shells: each of bash, zsh and fish runs
interactively in a pseudo-terminal with the script loaded the way an
install loads it, a command line is typed, Tab pressed, and the line the
shell then holds is read back (a key bound to write it to a file).

    completion_test.py TARVOLK DOCS_DIR

TARVOLK is the executable, DOCS_DIR the folder with tarvolk.bash, _tarvolk
and tarvolk.fish, written for the layout TARVOLK_PLATFORM names ("macos",
the default, or "linux"): the home is laid out alike, and the categories
and tasks offered are that system's. Prints "N passed, N failed"; exits 1 on a failure.
Everything the shells write goes to a temporary home.
"""
import json
import os
import pty
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

WAIT = 30  # seconds before a shell that does not answer counts as failed
LINUX = os.environ.get("TARVOLK_PLATFORM", "macos") == "linux"


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().split("\n")[:-1]
    except FileNotFoundError:
        return []


class Shell:
    """One interactive shell in a pseudo-terminal."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(argv[0], argv, env)

    def drain(self, seconds):
        """Reads (and drops) what the shell prints, for up to `seconds`."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                os.read(self.fd, 65536)
            except OSError:
                pass

    def type(self, text):
        os.write(self.fd, text.encode())

    def wait_for(self, check):
        """Drains the output until check() holds; False after WAIT seconds."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            if check():
                return True
            self.drain(0.05)
        return check()

    def close(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def setups(docs, out, ready):
    """argv and the set-up line of each shell, with what Tab should leave."""
    q = shlex.quote
    return {
        "bash": (
            ["bash", "--norc", "--noprofile", "-i"],
            f"source {q(docs + '/tarvolk.bash')}; "
            f"__dump() {{ printf '%s\\n' \"$READLINE_LINE\" >> {q(out)}; "
            "READLINE_LINE=; READLINE_POINT=0; }; "
            "bind -x '\"\\C-t\": __dump'; "
            f"echo > {q(ready)}\n",
        ),
        "zsh": (
            ["zsh", "-f", "-i"],
            f"fpath=({q(docs)} $fpath); autoload -U compinit; compinit -u -D; "
            f"__dump() {{ print -r -- \"$BUFFER\" >> {q(out)}; BUFFER=; }}; "
            "zle -N __dump; bindkey '^T' __dump; "
            f"echo > {q(ready)}\n",
        ),
        "fish": (
            ["fish", "--no-config", "-i"],
            f"set fish_complete_path {q(docs)} $fish_complete_path; "
            f"function __dump; commandline >> {q(out)}; commandline ''; end; "
            "bind \\ct __dump; "
            f"echo > {q(ready)}\n",
        ),
    }


def list_ends(line):
    return [line, line + ",", line + " "]


def cases(home, run):
    """(typed, what the line holds after Tab, per shell: bash, zsh, fish)."""
    folder = home + "/fol"
    return [
        ("a command", "tarvolk dashb", ["tarvolk dashboard "] * 3),
        ("a flag", "tarvolk space-lens --to", ["tarvolk space-lens --top "] * 3),
        ("a flag for an empty word", "tarvolk trash ", ["tarvolk trash --json "] * 3),
        # A list ends as each shell ends one: bash leaves it open, zsh
        # offers the next comma (gone when a space is typed), fish closes it.
        (
            "a category after a comma",
            "tarvolk scan --cat user-caches,downl",
            list_ends("tarvolk scan --cat user-caches,downloads-junk"),
        ),
        # Each system's own: a Linux desktop has no iOS backups and no
        # Launch Services, the Mac no font cache task.
        (
            "a category after --cat=",
            "tarvolk clean --cat=" + ("dev" if LINUX else "ios"),
            list_ends("tarvolk clean --cat=" + ("developer" if LINUX else "ios-backups")),
        ),
        (
            "a task name",
            "tarvolk maintenance --tasks flush-dns," + ("rebuild-f" if LINUX else "reset-l"),
            list_ends("tarvolk maintenance --tasks flush-dns," +
                      ("rebuild-font-cache" if LINUX else "reset-launchservices")),
        ),
        (
            "an application name with spaces",
            "tarvolk uninstall Visual",
            ["tarvolk uninstall Visual\\ Studio\\ Code "] * 3,
        ),
        (
            "an application name with shell characters",
            "tarvolk uninstall --json Zed",
            ["tarvolk uninstall --json Zed\\ \\&\\ \\<Co\\> "] * 3,
        ),
        (
            "a folder argument",
            "tarvolk space-lens --top 3 " + folder,
            ["tarvolk space-lens --top 3 " + home + "/folder\\ one/"] * 3,
        ),
        (
            "a folder for --dir",
            "tarvolk duplicates --dir " + folder,
            ["tarvolk duplicates --dir " + home + "/folder\\ one/"] * 3,
        ),
        ("a shell name", "tarvolk completion fi", ["tarvolk completion fish "] * 3),
        ("a quarantine run", "tarvolk restore tarv", [f"tarvolk restore {run} "] * 3),
        # restore reads flags among its operands, and paths after the run.
        ("a flag after the run", f"tarvolk restore {run} --ap",
         [f"tarvolk restore {run} --apply "] * 3),
        ("a path after the run", f"tarvolk restore {run} " + folder,
         [f"tarvolk restore {run} " + home + "/folder\\ one/"] * 3),
        (
            "no flag after the folder",
            "tarvolk space-lens /tmp --to",
            ["tarvolk space-lens /tmp --to"] * 3,
        ),
    ]


def main():
    tarvolk, docs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    scratch = tempfile.mkdtemp()
    passed = failed = 0
    try:
        home = scratch + "/home"
        bindir = scratch + "/bin"
        caches = home + ("/.cache" if LINUX else "/Library/Caches")
        for d in (caches + "/com.example", home + "/folder one", bindir, scratch + "/xdg-data",
                  scratch + "/xdg-config"):
            os.makedirs(d)
        os.symlink(tarvolk, bindir + "/tarvolk")
        # Two applications, one named with the shell's special characters.
        for name in ("Visual Studio Code", "Zed & <Co>"):
            if LINUX:
                entries = home + "/.local/share/applications"
                os.makedirs(entries, exist_ok=True)
                with open(f"{entries}/{name.split()[0].lower()}.desktop", "w") as f:
                    f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec=/opt/x/{name.split()[0]}\n")
            else:
                os.makedirs(f"{home}/Applications/{name}.app")
        # One quarantine run for restore to offer.
        with open(caches + "/com.example/cache.db", "wb") as f:
            f.write(b"x" * 1000)
        env = {
            "HOME": home,
            "PATH": bindir + ":/usr/local/bin:/usr/bin:/bin",
            "TERM": "xterm",
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": home + "/.config",
            "XDG_DATA_HOME": home + "/.local/share",
            "XDG_CACHE_HOME": home + "/.cache",
            "XDG_STATE_HOME": home + "/.local/state",
            "XDG_RUNTIME_DIR": scratch,
            # No application or autostart entry of the machine's own.
            "XDG_DATA_DIRS": scratch + "/xdg-data",
            "XDG_CONFIG_DIRS": scratch + "/xdg-config",
            # The home above is laid out like the layout's.
            "TARVOLK_PLATFORM": "linux" if LINUX else "macos",
        }
        subprocess.run([tarvolk, "clean", "--cat", "user-caches", "--min-size", "0", "--apply"],
                       env=env, check=True, capture_output=True)
        runs = json.loads(subprocess.run([tarvolk, "restore", "--json"], env=env, check=True,
                                         capture_output=True).stdout)["runs"]
        all_cases = cases(home, runs[0]["run"])
        for index, name in enumerate(["bash", "zsh", "fish"]):
            out, ready = scratch + f"/out-{name}", scratch + f"/ready-{name}"
            argv, setup = setups(docs, out, ready)[name]
            if shutil.which(argv[0]) is None:
                print(f"FAILED: {name} is not installed (scripts/install-deps)")
                failed += len(all_cases)
                continue
            shell = Shell(argv, env)
            try:
                shell.drain(0.5)
                shell.type(setup)
                if not shell.wait_for(lambda: os.path.exists(ready)):
                    print(f"FAILED: {name}: the script did not load")
                    failed += len(all_cases)
                    continue
                for n, (what, typed, wants) in enumerate(all_cases, start=1):
                    # Typed ahead: the shell finishes Tab before it reads ^T.
                    shell.type(typed + "\t\x14")
                    if not shell.wait_for(lambda: len(read_lines(out)) >= n):
                        print(f"FAILED: {name}: {what}: no answer")
                        failed += len(all_cases) - n + 1
                        break
                    got = read_lines(out)[n - 1]
                    if got == wants[index]:
                        passed += 1
                    else:
                        failed += 1
                        print(f"FAILED: {name}: {what}: typed {typed!r}\n"
                              f"  got  {got!r}\n  want {wants[index]!r}")
            finally:
                shell.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
