"""Where the real lister runs: natively, or under Wine. A target starts the
tool as a process and gives what a user would see (boxes.Result); the test
reads the listing file itself. Natively the tool is started with argv[0]
set directly. Under Wine it is started the way Windows starts it (a direct
start gives argv[0] the full path, as a double-click does; `cmd /c` gives
the bare name; the shell starts it as Explorer does; the test launcher gives
any argv[0]).

A target also says what it can do and how its system behaves, so that the
tests ask that rather than which target it is.
"""

import fcntl
import inspect
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import processes
import wine_tree  # cmake/, on the path that CTest gives (PYTHONPATH)
from boxes import Result, native_boxes
from wine_tree import loaded_dlls, relay_boxes, relay_calls

# What each killed run's kill ended, in order: the processes of the run's
# group, as processes.describe names them.
KILLED = []
# How long a run's processes may take to go once the process the test
# started has ended (under emulation a process takes a moment to end).
RUN_END = 30


# What a started process needs before it runs is set by small programs
# that each exec the next, never by Python code run in the forked child
# (which may deadlock there while other threads run, and runs start from
# threads): util-linux's setpriv and prlimit, and a shell's trap.

def _ending_with_the_runner():
    """A prefix of a command: the process it starts ends when the runner
    ends, killed or not (CTest kills a runner past its time limit, and a run
    in a process group of its own would outlive it)."""
    return ["setpriv", "--pdeathsig", "KILL", "--"]


def _limiting_file_size(limit):
    """A prefix of a command that lets files grow to `limit` bytes only:
    writes past it fail as on a full disk (the signal that would end the
    process is ignored, as the tool's own start does). None: no limit."""
    if limit is None:
        return []
    return ["prlimit", f"--fsize={limit}:", "--", "sh", "-c", 'trap "" XFSZ; exec "$@"', "sh"]


def _limiting_address_space(limit):
    """A prefix of a command that lets the process map `limit` bytes of
    address space at most, its image and libraries included. None: no
    limit."""
    if limit is None:
        return []
    return ["prlimit", f"--as={limit}", "--"]


def _traced(slow_flush_ms=None, refuse_locks=False):
    """A prefix of a command run under strace: every flush to the disk
    takes `slow_flush_ms` milliseconds longer, as on a busy disk, and with
    `refuse_locks` every flock fails with ENOLCK, as on a file system that
    cannot lock (NFS without its lock daemon). Neither: no prefix."""
    injections = []
    if slow_flush_ms is not None:
        injections += ["-e", "trace=fsync,fdatasync", "-e", f"inject=fsync,fdatasync:delay_enter={slow_flush_ms}ms"]
    if refuse_locks:
        injections += ["-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"]
    if not injections:
        return []
    # LeakSanitizer cannot run under a tracer: the asan build's run checks
    # everything else.
    leaks = "ASAN_OPTIONS=" + ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return ["strace", "-qq", "-f", "-o", "/dev/null", "-E", leaks] + injections


def _named(argv0):
    """A prefix of a command whose program is started with `argv0` as its
    argv[0], whatever it is (empty included)."""
    return ["bash", "-c", 'exec -a "$0" "$@"', argv0]


class _Target:
    exe_name = None
    readdir_order = False  # entries arrive in the folder's own order, not sorted
    byte_names = False  # a name is bytes that need not be text (and may hold CR, LF)
    case_sensitive = False
    enforces_read_only = True
    fifos = False  # a folder may hold FIFOs
    drive_letters = False
    code_pages = False  # a start may choose the system's code page (locale=)
    shell = False  # starts through the shell as Explorer does (how="shell")
    loads_dlls = False  # loads DLLs by the system's search, which a planted one can join
    full_disk_box = None  # what a run shows when the disk fills up part of the way
    concurrent_pairs = 20  # pairs of runs at the same moment, on a small folder
    concurrent_pairs_large = 0  # and on a folder of 50,000 entries
    six_at_once_rounds = 0  # rounds of six runs at once on a small folder
    killed_runs = (5, 5000)  # runs killed at random moments, and the entries of their folder
    posix_modes = False  # files carry POSIX permission bits and groups that the tool keeps
    unix_holds = False  # another program holds a file of the run with flock
    judge = None  # the one rule as a program (run_judge), where the target has it
    # A Unix process can rename the run's open new file meanwhile, and the
    # rename by its handle moves what took its name: Wine renames by path
    # (Windows refuses to rename a file that is open without sharing). The
    # path is the one the new name led to just after the file was created
    # (Wine's server resolves it then): a link swapped in at that instant
    # makes the rename move the file the link leads to, whole, under the
    # listing's name. Windows renames the file that the handle holds.
    racer_renames_open_file = True

    def start(self, exe, cwd, **options):
        """Starts `exe` in `cwd` as a user would, by its full path, and gives
        what the user sees. Options, where the target has them:
          argv0            argv[0] as given instead of the full path
          hold             a file that another program holds locked meanwhile
          file_size_limit  the disk is full after that many bytes
          how              "shell" (as Explorer starts it), "cmd" (bare name
                           from a prompt), "launch" (through the launcher)
          dos_exe, dos_cwd the tool's path and working folder as Windows
                           names them (a drive of their own)
          locale           the system's code page (ja_JP.UTF-8: 932)
          native_dlls      DLLs loaded as Windows loads DLLs that are not
                           Wine's own: the first found in the search order
          new_console      through the launcher, with a console of its own,
                           as Windows starts a console program from Explorer
          kill_after       seconds after which the run is killed (exit code
                           None when it was; it may have ended before)
          slow_flush_ms    every flush to the disk takes that much longer
          refuse_locks     every lock is refused (ENOLCK), as NFS without
                           its lock daemon refuses them
          address_space    the bytes of address space the run may map at most
        A test that asks for what the target cannot do is skipped, here."""
        self.require(options)
        return self._start(exe, cwd, **options)

    def require(self, options):
        """Skips the test unless this target has all of these options of
        `start`: what a target can do is what its _start takes."""
        missing = sorted(set(options) - set(inspect.signature(self._start).parameters))
        if missing:
            raise unittest.SkipTest(f"{type(self).__name__} cannot start with {', '.join(missing)}")

    def place(self, folder, name=None):
        """Copies the tool into `folder`, as a user drops it there (under
        `name`, or its own)."""
        path = os.path.join(folder, name or self.exe_name)
        shutil.copy2(self.tool, path)
        return path


def _run(args, kill_after=None, **popen):
    """Runs a process to its end, or kills it after `kill_after` seconds:
    its exit code, None when it was killed. The run has its own process
    group (not a session: the scheduler would share the processors between
    sessions first), and ends only when every process of it has ended (see
    processes.py): a kill ends them all."""
    process = subprocess.Popen(args, process_group=0, **popen)
    try:
        code = process.wait(timeout=120 if kill_after is None else kill_after)
    except subprocess.TimeoutExpired:
        KILLED.append(processes.kill_run(process.pid))
        process.wait()
        if kill_after is None:
            raise
        return None
    processes.end_of_run(process.pid, RUN_END)
    return code


class NativeTarget(_Target):
    exe_name = "lister"
    readdir_order = True
    byte_names = True
    case_sensitive = True
    fifos = True
    full_disk_box = "wmain >> The listing file could not be written. Error code: 0x70"
    concurrent_pairs = 200
    concurrent_pairs_large = 20
    six_at_once_rounds = 15
    killed_runs = (10, 200000)
    posix_modes = True
    unix_holds = True
    # The layer checks what its rename placed: a racer's link placed there
    # comes with a message, and the file it leads to is never moved.
    racer_renames_open_file = False

    def __init__(self, tool, sanitized=False, judge=None):
        self.tool = os.path.abspath(tool)
        self.sanitized = sanitized
        self.judge = judge and os.path.abspath(judge)

    def require(self, options):
        super().require(options)
        if self.sanitized and "address_space" in options:
            raise unittest.SkipTest("AddressSanitizer maps far more address space than any limit here")

    def path_argv0(self, path):
        """argv[0] naming `path`, as a start by that path gives it."""
        return path

    def bare_starts(self):
        """Starts whose argv[0] holds no backslash: by bare name, and with
        an empty argv[0]."""
        return [dict(argv0="lister"), dict(argv0="")]

    def encode_name(self, name):
        """A name as the listing holds it: UTF-8 is this host's ANSI code
        page, and bytes of a name that are not UTF-8 become U+FFFD."""
        if isinstance(name, bytes):
            name = re.sub("[\udc80-\udcff]", "\ufffd", name.decode("utf-8", "surrogateescape"))
        return name.encode("utf-8")

    def _start(self, exe, cwd, argv0=None, hold=None, file_size_limit=None, kill_after=None, slow_flush_ms=None,
               address_space=None, refuse_locks=False):
        argv0 = exe if argv0 is None else argv0
        held = None
        if hold:
            held = open(hold, "rb")
            fcntl.flock(held, fcntl.LOCK_EX)
        try:
            # Pipes, not files: a file size limit must not cut the output.
            command = (_ending_with_the_runner() + _limiting_file_size(file_size_limit) +
                       _traced(slow_flush_ms, refuse_locks) + _limiting_address_space(address_space) +
                       _named(argv0) + [exe])
            process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, process_group=0)
            try:
                output, errors = process.communicate(timeout=120 if kill_after is None else kill_after)
                code = process.returncode
                processes.end_of_run(process.pid, RUN_END)
            except subprocess.TimeoutExpired:
                KILLED.append(processes.kill_run(process.pid))
                output, errors = process.communicate()
                if kill_after is None:
                    raise
                code = None
        finally:
            if held:
                held.close()
        assert output == b"", output
        return Result(code, native_boxes(errors.decode("utf-8")))


class WineTarget(_Target):
    exe_name = "lister.exe"
    # Wine keeps the read-only attribute as permission bits, which do not
    # stop root.
    enforces_read_only = os.geteuid() != 0
    drive_letters = True
    code_pages = True
    shell = True
    loads_dlls = True
    # Wine reports the write as short, which leaves no code to show.
    full_disk_box = "wmain >> The listing file could not be written completely."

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

    def path_argv0(self, path):
        """argv[0] naming `path`, as a start by that path gives it."""
        return self.dos_path(path) if os.path.isabs(path) else path.replace("/", "\\")

    def bare_starts(self):
        """Starts whose argv[0] holds no backslash: by bare name from a prompt."""
        return [dict(how="cmd")]

    def encode_name(self, name):
        """A name as the listing holds it in the prefix's code page, 1252:
        each UTF-16 unit that it lacks, a surrogate included, becomes "?"."""
        if isinstance(name, bytes):
            return name
        units = name.encode("utf-16-le")
        codes = (int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2))
        return b"".join(b"?" if 0xD800 <= code <= 0xDFFF else chr(code).encode("cp1252", "replace")
                        for code in codes)

    def _wine(self, args, cwd, **options):
        """A run under Wine: (exit code, trace, output). Now and then (a few
        times in a hundred runs of every preset, many programs starting at
        once) Wine's loader ends at once with code 1, having printed nothing,
        not even the relay set-up that every program it starts prints first:
        the program never ran. Such a start is tried again, up to twice, and
        said; any other end is the run's own."""
        for attempt in range(3):
            code, trace, output = self._wine_once(args, cwd, **options)
            if (code, trace, output) != (1, "", b""):
                break
            if attempt < 2:
                print(f"Wine did not start {args[0]} (code 1, nothing printed): started again", file=sys.stderr)
        return code, trace, output

    def _wine_once(self, args, cwd, locale=None, file_size_limit=None, native_dlls=(), kill_after=None):
        env = wine_tree.environment(self.prefix, "-all,+relay,+loaddll")
        if native_dlls:  # loaded from where Windows would find them, as Windows does
            env["WINEDLLOVERRIDES"] = ",".join(native_dlls) + "=n,b"
        if locale:  # Wine takes the ANSI code page from the Unix locale
            env["LC_ALL"] = locale
            env["LOCPATH"] = self._locales(locale)
        if file_size_limit is not None:
            return self._wine_limited(args, cwd, env, file_size_limit)
        # Files, not pipes: Wine's helper processes outlive the run and
        # would keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = _run([self.wine] + args, kill_after, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                        stderr=err)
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
        process = subprocess.Popen(_limiting_file_size(file_size_limit) + [self.wine] + args, cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   process_group=0)
        chunks = {process.stdout: [], process.stderr: []}
        readers = [threading.Thread(target=lambda p=p: chunks[p].extend(iter(lambda: p.read1(65536), b"")),
                                    daemon=True) for p in chunks]
        for reader in readers:
            reader.start()
        code = process.wait(timeout=120)
        processes.end_of_run(process.pid, RUN_END)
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
        return code, relay_boxes(trace)

    def _start(self, exe, cwd, argv0=None, hold=None, how=None, dos_exe=None, dos_cwd=None, locale=None,
               file_size_limit=None, native_dlls=(), new_console=False, kill_after=None):
        """Starts directly (full path, as a double-click) unless `how` says
        otherwise; argv0, hold or a new console go through the launcher."""
        how = how or ("launch" if argv0 is not None or hold or new_console else "direct")
        if how == "direct":
            code, trace, output = self._wine([exe], cwd, locale=locale, file_size_limit=file_size_limit,
                                             kill_after=kill_after)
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
            if new_console:
                args += ["--new-console"]
            args += ["--cwd", dos_cwd or self.dos_path(cwd), dos_exe or self.dos_path(exe),
                     self.dos_path(exe) if argv0 is None else argv0]
            code, trace, output = self._wine(args, cwd, kill_after=kill_after)
            assert code is None or code < 200, f"launcher failed with {code}"
        assert output == b"", output
        own = (":Call ", ":Ret ", ":trace:loaddll:")  # the trace's lines; the rest is what Wine said
        said = "\n".join(line for line in trace.splitlines() if not any(mark in line for mark in own))
        return Result(code, relay_boxes(trace), calls=relay_calls(trace), said=said[-2000:],
                      dlls=loaded_dlls(trace, os.path.basename(exe)))
