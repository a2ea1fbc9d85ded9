"""Starts the real lister as a process and reports what a user would see.

A run gives the exit code and the texts of the message boxes; the test reads
the listing file itself. Natively the tool is started with argv[0] set
directly and its message boxes arrive on standard error ("Error: <text>").
Under Wine it is started the way Windows starts it (a direct start gives
argv[0] the full path, as a double-click does; `cmd /c` gives the bare name;
the test launcher gives any argv[0]) and message boxes are read from the
relay trace of user32.MessageBoxW.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
from dataclasses import dataclass, field

@dataclass
class Result:
    exit_code: int
    boxes: list = field(default_factory=list)  # (caption, text) pairs


def _split_native_boxes(stderr: str):
    """MessageBoxW of the POSIX layer writes "caption: text\\n" per box."""
    boxes = []
    if not stderr:
        return boxes
    assert stderr.endswith("\n"), repr(stderr)
    for chunk in re.split(r"\n(?=Error: )", stderr[:-1]):
        caption, sep, text = chunk.partition(": ")
        assert sep, repr(stderr)
        boxes.append((caption, text))
    return boxes


_RELAY_CALL = re.compile(r"Call user32\.MessageBoxW\((.*)\) ret=")
_WIDE = re.compile(r'L"((?:[^"\\]|\\.)*)"')
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{4}|[0-9a-fA-F]{4}|.)")


def _unescape(text: str) -> str:
    """Reverses Wine's debug-string escapes: \\n, \\", \\\\, \\XXXX."""
    simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}

    def one(match):
        code = match.group(1)
        if len(code) == 1:
            return simple.get(code, code)
        return chr(int(code.lstrip("x"), 16))

    return _ESCAPE.sub(one, text)


def parse_relay(trace: str):
    boxes = []
    for line in trace.splitlines():
        call = _RELAY_CALL.search(line)
        if not call:
            continue
        strings = _WIDE.findall(call.group(1))
        assert len(strings) == 2, line
        text, caption = (_unescape(s) for s in strings)
        boxes.append((caption, text))
    return boxes


def _limit_file_size(limit):
    """A preexec_fn that lets files grow to `limit` bytes only: writes past
    it fail as on a full disk (the signal that would end the process is
    ignored, as the tool's own start does)."""
    if limit is None:
        return None

    def apply():
        import resource
        import signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))

    return apply


class _Target:
    exe_name = None

    def place(self, folder, name=None):
        """Copies the tool into `folder`, as a user drops it there."""
        path = os.path.join(folder, name or self.exe_name)
        shutil.copy2(self.tool, path)
        return path


class NativeTarget(_Target):
    name = "native"
    exe_name = "lister"
    encoding = "utf-8"

    def __init__(self, tool):
        self.tool = os.path.abspath(tool)

    def show_box_unrestricted(self, folder, native_dlls):
        """Shows a message box from a program in `folder` that leaves the
        DLL search as Windows sets it: a DLL planted there is found."""
        control = os.path.join(folder, "control.exe")
        shutil.copy2(self.launcher, control)
        code, trace, _ = self._wine([control, "--box"], folder, native_dlls=native_dlls)
        os.remove(control)
        return code, parse_relay(trace)

    def start(self, exe, cwd, argv0=None, hold=None, file_size_limit=None):
        """Starts `exe` in `cwd`; argv0 defaults to the full path. `hold`
        names a file that another program holds locked meanwhile;
        `file_size_limit` makes the disk full after that many bytes."""
        import fcntl

        argv0 = exe if argv0 is None else argv0
        held = None
        if hold:
            held = open(hold, "rb")
            fcntl.flock(held, fcntl.LOCK_EX)
        try:
            done = subprocess.run([argv0], executable=exe, cwd=cwd, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120,
                                  preexec_fn=_limit_file_size(file_size_limit))
        finally:
            if held:
                held.close()
        assert done.stdout == b"", done.stdout
        return Result(done.returncode, _split_native_boxes(done.stderr.decode("utf-8")))


class WineTarget(_Target):
    name = "wine"
    exe_name = "lister.exe"
    encoding = "cp1252"  # the prefix's ANSI code page (checked by the tests)

    def __init__(self, tool, launcher, wine, prefix, planted_dll=None):
        self.tool = os.path.abspath(tool)
        self.launcher = os.path.abspath(launcher)
        self.planted_dll = planted_dll and os.path.abspath(planted_dll)
        self.wine = os.path.abspath(wine)  # the 64-bit loader; 32-bit programs go through its sibling
        self.prefix = os.path.abspath(prefix)

    def _locales(self, locale):
        """A folder holding the compiled Unix locale, made once beside the
        prefix: Wine also reads file names in the locale's character set,
        which must therefore really exist."""
        folder = os.path.join(os.path.dirname(self.prefix), "locales")
        if not os.path.isdir(os.path.join(folder, locale)):
            os.makedirs(folder, exist_ok=True)
            language, charset = locale.split(".")
            # localedef may exit nonzero over mere warnings: judge by its output.
            subprocess.run(["localedef", "-i", language, "-f", charset, os.path.join(folder, locale)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not os.path.isdir(os.path.join(folder, locale)):
                raise RuntimeError(f"localedef could not compile {locale}")
        return folder

    def dos_path(self, unix_path):
        """Wine maps the Unix root to drive Z:."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def _wine(self, args, cwd, locale=None, file_size_limit=None, native_dlls=()):
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all,+relay")
        if native_dlls:  # loaded from where Windows would find them, as Windows does
            env["WINEDLLOVERRIDES"] = ",".join(native_dlls) + "=n,b"
        if locale:  # Wine takes the ANSI code page from the Unix locale
            env["LC_ALL"] = locale
            env["LOCPATH"] = self._locales(locale)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if file_size_limit is not None:
            return self._wine_limited(args, cwd, env, file_size_limit)
        # Files, not pipes: Wine's helper processes outlive the run and
        # would keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([self.wine] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=120).returncode
            out.seek(0)
            err.seek(0)
            trace = err.read().decode("utf-8", "replace")
            output = out.read()
        return code, trace, output

    def _wine_limited(self, args, cwd, env, file_size_limit):
        """A run whose files may grow to `file_size_limit` bytes. Its output
        cannot go through files, which the limit would cut: it goes through
        pipes, read until the program has ended (a helper process that
        inherits them may keep them open for longer)."""
        # The server must not inherit the limit: it writes the registry.
        subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-p30"], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process = subprocess.Popen([self.wine] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=_limit_file_size(file_size_limit))
        chunks = {process.stdout: [], process.stderr: []}
        readers = [threading.Thread(target=lambda p=p: chunks[p].extend(iter(lambda: p.read1(65536), b"")),
                                    daemon=True) for p in chunks]
        for reader in readers:
            reader.start()
        code = process.wait(timeout=120)
        for reader in readers:
            reader.join(timeout=2)
        return (code, b"".join(chunks[process.stderr]).decode("utf-8", "replace"),
                b"".join(chunks[process.stdout]))

    def show_box_unrestricted(self, folder, native_dlls):
        """Shows a message box from a program in `folder` that leaves the
        DLL search as Windows sets it: a DLL planted there is found."""
        control = os.path.join(folder, "control.exe")
        shutil.copy2(self.launcher, control)
        code, trace, _ = self._wine([control, "--box"], folder, native_dlls=native_dlls)
        os.remove(control)
        return code, parse_relay(trace)

    def start(self, exe, cwd, argv0=None, hold=None, how=None, dos_exe=None, dos_cwd=None, locale=None,
              file_size_limit=None, native_dlls=()):
        """how: "direct" (full path, as a double-click), "shell" (through
        ShellExecuteEx with `cwd` as working directory, as Explorer starts
        it), "cmd" (bare name from a prompt in `cwd`), or "launch" (argv0 as
        given, through the test launcher, which can also hold a file).
        Defaults to direct.
        `locale` chooses the system's code page (ja_JP.UTF-8: 932);
        `native_dlls` are loaded as Windows loads DLLs that are not Wine's
        own: the first one found in the search order, not Wine's builtin."""
        how = how or ("launch" if argv0 is not None or hold else "direct")
        if how == "direct":
            code, trace, output = self._wine([exe], cwd, locale, file_size_limit)
        elif how == "shell":
            code, trace, output = self._wine([self.launcher, "--shell", self.dos_path(cwd), self.dos_path(exe)],
                                             cwd)
            assert code < 200, f"launcher failed with {code}"
        elif how == "cmd":
            code, trace, output = self._wine(["cmd", "/c", os.path.basename(exe)], cwd, native_dlls=native_dlls)
        else:
            args = [self.launcher]
            if hold:
                args += ["--hold", self.dos_path(hold)]
            args += ["--cwd", dos_cwd or self.dos_path(cwd), dos_exe or self.dos_path(exe),
                     self.dos_path(exe) if argv0 is None else argv0]
            code, trace, output = self._wine(args, cwd)
            assert code < 200, f"launcher failed with {code}"
        assert output == b"", output
        return Result(code, parse_relay(trace))
