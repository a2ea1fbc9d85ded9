"""End-to-end tests: lister started as a process, natively or under Wine.

Expected listings are computed from the entries each test creates, never
taken from the tool's own output.

    PYTHONPATH=cmake tests/e2e/test_lister.py --target native --tool build/native/app/lister
    PYTHONPATH=cmake tests/e2e/test_lister.py --target wine --tool lister.exe --launcher launch.exe \
        --wine WINE64 --prefix PREFIX

(cmake/ holds wine_tree.py; CTest gives that path itself.)
"""

import argparse
import contextlib
import fcntl
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import targets
from targets import NativeTarget, WineTarget

TARGET = None
START_MESSAGE = "\nUse this application only by its icon. Don't use windows command line."
LISTING_FAILED = "wmain >> The listing file could not be written. Error code: "


def labelled(*labels):
    """Declares CTest labels for a case: `scale`, a case that repeats what
    others show, at a scale that takes time (a quick run, as mutation
    testing makes, leaves it out with -LE scale); `session`, a case whose
    runs must not share a Wine session with another such case's."""
    def mark(test):
        test.labels = getattr(test, "labels", ()) + labels
        return test
    return mark


scale = labelled("scale")


@contextlib.contextmanager
def beside(act):
    """Runs `act(stop)` in a thread beside the block, as another program
    runs beside the tool, until the block ends: then `stop` is set and the
    thread is waited for."""
    stop = threading.Event()
    thread = threading.Thread(target=act, args=(stop,))
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join()


class ToolTestCase(unittest.TestCase):
    """A fresh folder tree per test, and what the tests check a run for."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lister-e2e-")
        self.addCleanup(self._remove_root)
        self.t = TARGET

    def _remove_root(self):
        for folder, dirs, files in os.walk(self.root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.root)

    def folder(self, name="Trip", files=(), dirs=()):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        for d in dirs:
            os.mkdir(os.path.join(path, d))
        for f in files:
            with open(os.path.join(path, f), "wb") as out:
                out.write(b"content")
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def listed_order(self, folder, exclude=()):
        """The one rule of what a run lists, in folder order: every entry
        but plain directories (a hidden one or a link is listed), the tool,
        and what the test names (a listing the run makes itself). `folder`
        as bytes gives the names as bytes."""
        raw = isinstance(folder, bytes)
        exe = os.fsencode(self.t.exe_name) if raw else self.t.exe_name
        names = []
        for entry in os.scandir(folder):
            if entry.name == exe or entry.name in exclude:
                continue
            hidden = entry.name.startswith(b"." if raw else ".")
            if entry.is_dir(follow_symlinks=False) and not hidden:
                continue
            names.append(entry.name)
        return names

    def assert_listing(self, path, names):
        """The listing at `path` lists `names` (bytes or str) in folder order,
        numbered from 1, with the stream's line ends: every LF, a name's own
        included, written as CR LF unless a CR stands before it. Where the
        system delivers the folder's own order (readdir's) the test knows
        it; where it sorts (Wine), only the numbering and the set of lines
        are checked."""
        got = self.read(path)
        encode = self.t.encode_name
        if self.t.readdir_order:
            text = b"".join(b"%d. %s\n" % (i, encode(n)) for i, n in enumerate(names, 1))
            self.assertEqual(got, re.sub(b"(?<!\r)\n", b"\r\n", text))
            return
        lines = got.split(b"\r\n")
        self.assertEqual(lines[-1], b"", got)
        numbered = [line.split(b". ", 1) for line in lines[:-1]]
        self.assertEqual([n for n, _ in numbered], [b"%d" % i for i in range(1, len(names) + 1)])
        self.assertEqual(sorted(name for _, name in numbered), sorted(encode(n) for n in names))

    def assert_clean_run(self, result):
        self.assertEqual(result.exit_code, 0, (result.boxes, result.said))
        self.assertEqual(result.boxes, [])

    def assert_single_box(self, result, text):
        self.assertEqual(result.exit_code, 0, (result.boxes, result.said))
        self.assertEqual(result.boxes, [("Error", text)], result.said)


class ListerTest(ToolTestCase):
    # -- the typical run ----------------------------------------------------

    def test_typical_run_lists_files_and_hidden_entries(self):
        """Where a trace shows the image's own calls (Wine), they show the
        new file marked, flushed to the disk, unmarked, renamed and flushed
        again, in that order and all by its one handle (natively the layer's
        log shows it: the driver's tests); and a run that shows nothing
        loads no DLL of its own: user32 comes with a box only."""
        trip = self.folder(files=["a.jpg", "b.jpg", "notes.txt", ".hidden"], dirs=["plain", ".cache"])
        exe = self.t.place(trip)
        result = self.t.start(exe, cwd=trip)
        self.assert_clean_run(result)
        if self.t.loads_dlls:
            self.assertIn("kernel32.dll", result.dlls)
            self.assertNotIn("user32.dll", result.dlls)
        if result.calls is not None:
            steps = [(name, handle) for name, handle in result.calls
                     if name in ("FlushFileBuffers", "SetFileInformationByHandle")]
            self.assertEqual([name for name, _ in steps],
                             ["SetFileInformationByHandle", "FlushFileBuffers", "SetFileInformationByHandle",
                              "SetFileInformationByHandle", "FlushFileBuffers"])
            self.assertEqual(len({handle for _, handle in steps}), 1, steps)
        names = self.listed_order(trip, exclude=["Trip.txt"])
        self.assertEqual(sorted(names), sorted(["a.jpg", "b.jpg", "notes.txt", ".hidden", ".cache"]))
        self.assert_listing(os.path.join(trip, "Trip.txt"), names)

    def test_started_as_explorer_starts_it(self):
        """A double-click in Explorer: the shell starts the tool, with the
        folder as working directory."""
        if not self.t.shell:
            self.skipTest("no shell starts programs here")
        trip = self.folder(files=["a.jpg", "b.jpg"])
        exe = self.t.place(trip)
        self.assert_clean_run(self.t.start(exe, cwd=trip, how="shell"))
        self.assert_listing(os.path.join(trip, "Trip.txt"), ["a.jpg", "b.jpg"])

    def test_second_run_lists_the_first_runs_listing(self):
        trip = self.folder(files=["a.jpg"])
        exe = self.t.place(trip)
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assertEqual(self.read(os.path.join(trip, "Trip.txt")), b"1. a.jpg\r\n")
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assert_listing(os.path.join(trip, "Trip.txt"), self.listed_order(trip))

    def test_folder_with_only_the_tool_replaces_an_older_listing(self):
        trip = self.folder()
        exe = self.t.place(trip)
        elsewhere = self.folder("elsewhere", files=["Trip.txt"])
        self.assert_clean_run(self.t.start(exe, cwd=elsewhere))
        self.assertEqual(self.read(os.path.join(elsewhere, "Trip.txt")), b"")
        self.assertFalse(os.path.exists(os.path.join(trip, "Trip.txt")))

    # -- the start guard and the search -------------------------------------

    def test_start_without_a_backslash_shows_the_start_message(self):
        """The box loads user32, from the system folder, where a trace
        shows it."""
        trip = self.folder(files=["a.jpg"])
        exe = self.t.place(trip)
        for how in self.t.bare_starts():
            with self.subTest(**how):
                result = self.t.start(exe, cwd=trip, **how)
                self.assert_single_box(result, START_MESSAGE)
                self.assertEqual(sorted(os.listdir(trip)), ["a.jpg", self.t.exe_name])
                if self.t.loads_dlls:
                    self.assertIn("user32.dll", result.dlls)

    def test_leaves_a_console_of_its_own_before_its_box(self):
        """Started with a console of its own, as Windows starts a console
        program from Explorer, the tool leaves it before anything shows, so
        that the system closes its empty window instead of leaving it behind
        the box; in a console that another program shares, it stays."""
        trip = self.folder(files=["a.jpg"])
        exe = self.t.place(trip)
        own = self.t.start(exe, cwd=trip, argv0="lister.exe", new_console=True)
        self.assert_single_box(own, START_MESSAGE)
        self.assertEqual([name for name, _ in own.calls], ["FreeConsole", "MessageBoxW"])
        shared = self.t.start(exe, cwd=trip, argv0="lister.exe")
        self.assert_single_box(shared, START_MESSAGE)
        self.assertEqual([name for name, _ in shared.calls], ["MessageBoxW"])

    def test_folder_that_cannot_be_searched(self):
        trip = self.folder(files=["a.jpg"])
        exe = self.t.place(trip)
        argv0 = self.t.path_argv0(os.path.join(self.root, "no", "such", self.t.exe_name))
        self.assert_single_box(self.t.start(exe, cwd=trip, argv0=argv0),
                               "wmain >> FindFirstFile returned INVALID_HANDLE_VALUE. Error code: 0x3")
        self.assertEqual(sorted(os.listdir(trip)), ["a.jpg", self.t.exe_name])
        self.assertFalse(os.path.exists(os.path.join(trip, "such.txt")))

    def test_no_dll_planted_beside_it_is_loaded(self):
        """A DLL left next to the tool under the name of one that message
        boxes load is never loaded: the tool limits the DLL search to the
        system folder before anything else. A program that does not, in the
        same folder, loads it: the planted DLL would be seen."""
        if not self.t.loads_dlls or not self.t.planted_dll:
            self.skipTest("no DLLs here")
        trip = self.folder(files=["a.jpg"])
        shutil.copy2(self.t.planted_dll, os.path.join(trip, "uxtheme.dll"))
        marker = os.path.join(trip, "planted-dll-was-loaded")
        code, boxes = self.t.show_box_unrestricted(trip, native_dlls=["uxtheme"])
        self.assertEqual((code, boxes), (0, [("Error", "box")]))
        self.assertTrue(os.path.exists(marker), "the control program did not load the planted DLL")
        os.remove(marker)
        exe = self.t.place(trip)
        self.assert_single_box(self.t.start(exe, cwd=trip, how="cmd", native_dlls=["uxtheme"]), START_MESSAGE)
        self.assertFalse(os.path.exists(marker), "the tool loaded the planted DLL")

    # -- a listing file that cannot be written -------------------------------

    def assert_failed_and_untouched(self, result, box, trip, before):
        """One message; the earlier listing byte for byte, and no file of the
        run's own left in the folder."""
        self.assert_single_box(result, box)
        self.assertEqual(sorted(os.listdir(trip)), before)
        self.assertEqual(self.read(os.path.join(trip, "Trip.txt")), b"old listing")

    def folder_with_old_listing(self):
        trip = self.folder(files=["a.jpg", "b.jpg"])
        with open(os.path.join(trip, "Trip.txt"), "wb") as f:
            f.write(b"old listing")
        exe = self.t.place(trip)
        return trip, exe, sorted(os.listdir(trip))

    def test_listing_file_held_by_another_program(self):
        trip, exe, before = self.folder_with_old_listing()
        result = self.t.start(exe, cwd=trip, hold=os.path.join(trip, "Trip.txt"))
        self.assert_failed_and_untouched(result, LISTING_FAILED + "0x5", trip, before)

    def test_a_hold_is_waited_out_for_two_seconds_whatever_it_holds(self):
        """Another program holds the earlier listing, or the folder itself
        (a lock any user who may read the folder can take), from the run's
        start: a hold of 1.7 s is waited out and the listing placed; one of
        2.3 s is not, and the run fails with 0x5, the earlier listing kept.
        One wait, whoever holds what."""
        if not self.t.unix_holds:
            self.skipTest("another program's lock does not bind the tool here")
        for held in ("Trip.txt", "."):
            for seconds, placed in ((1.7, True), (2.3, False)):
                with self.subTest(held=held, seconds=seconds):
                    trip, exe, before = self.folder_with_old_listing()
                    fd = os.open(os.path.join(trip, held), os.O_RDONLY)
                    fcntl.flock(fd, fcntl.LOCK_EX)
                    release = threading.Timer(seconds, os.close, (fd,))
                    release.start()
                    try:
                        result = self.t.start(exe, cwd=trip)
                    finally:
                        release.join()
                    if placed:
                        self.assert_clean_run(result)
                    else:
                        self.assert_failed_and_untouched(result, LISTING_FAILED + "0x5", trip, before)

    def test_list_folder_script_lists_the_folder_it_is_given(self):
        """scripts/list-folder.sh lists the folder it is given, a name that
        ends in a newline included (never its sibling without it), and
        tells a run that failed by the tool's own box."""
        if not isinstance(self.t, NativeTarget):
            self.skipTest("the script runs the native tool")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "list-folder.sh")
        sibling = self.folder("Trip", files=["a.jpg"])
        trip = self.folder("Trip\n", files=["b.jpg"])
        env = dict(os.environ, LISTER_TOOL=self.t.tool)
        done = subprocess.run([script, trip], env=env, capture_output=True)
        listing = os.path.join(trip, "Trip\n.txt")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout, b"Listing: " + listing.encode() + b"\n")
        self.assertEqual(self.read(listing), b"1. b.jpg\r\n")
        self.assertEqual(sorted(os.listdir(sibling)), ["a.jpg"])
        self.assertEqual(sorted(os.listdir(trip)), ["Trip\n.txt", "b.jpg"])
        # A listing that cannot be replaced: the tool's box, and the script
        # says the listing was not written.
        os.chmod(listing, 0o444)
        done = subprocess.run([script, trip], env=env, capture_output=True)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, b"Error: " + LISTING_FAILED.encode() + b"0x5\nThe listing was not written.\n")
        self.assertEqual(self.read(listing), b"1. b.jpg\r\n")
        self.assertEqual(sorted(os.listdir(trip)), ["Trip\n.txt", "b.jpg"])

    def test_folder_whose_listing_would_name_a_device(self):
        """A folder named as a device (NUL, CON, AUX, COM1, PRN, LPT1, in
        any case, with any extension): Windows reads its listing's name as
        that device, so the run says so and writes nothing. Natively there
        are no such names, and the folder is listed."""
        for name in ("NUL", "CON", "aux", "COM1", "PRN", "LPT1", "nul.tar"):
            with self.subTest(name=name):
                trip = self.folder(name, files=["a.jpg"])
                exe = self.t.place(trip)
                result = self.t.start(exe, cwd=trip)
                listing = name + ".txt"
                if isinstance(self.t, NativeTarget):
                    self.assert_clean_run(result)
                    self.assertEqual(self.read(os.path.join(trip, listing)), b"1. a.jpg\r\n")
                else:
                    self.assert_single_box(result, "wmain >> The listing file could not be written: Windows reads "
                                           f"{listing} as a device, not a file. Rename the folder.")
                    self.assertEqual(sorted(os.listdir(trip)), sorted(["a.jpg", self.t.exe_name]))

    def test_read_only_listing_file(self):
        trip, exe, before = self.folder_with_old_listing()
        os.chmod(os.path.join(trip, "Trip.txt"), 0o444)
        if not self.t.enforces_read_only:
            self.skipTest("read-only does not stop this user here")
        self.assert_failed_and_untouched(self.t.start(exe, cwd=trip), LISTING_FAILED + "0x5", trip, before)

    def test_nearly_full_disk(self):
        """The disk fills up part of the way through the listing: the run
        says so, with the code of a full disk where the system gives one,
        and the earlier listing stays."""
        trip, exe, before = self.folder_with_old_listing()
        result = self.t.start(exe, cwd=trip, file_size_limit=4)
        self.assert_failed_and_untouched(result, self.t.full_disk_box, trip, before)

    def test_tight_memory_ends_with_the_listing_or_its_box(self):
        """Under every limit of address space from 6 MiB to 64 MiB, which
        holds the program and the room its box needs, a run over 20,000
        entries (their records alone take 12 MiB) ends with the whole new
        listing, or with the box that says memory ran out and the listing
        that was there before as it was: never in silence."""
        trip = self.folder(files=[f"IMG_{i:05d}_holiday-photo.jpg" for i in range(20000)])
        with open(os.path.join(trip, "Trip.txt"), "wb") as f:
            f.write(b"old listing")
        exe = self.t.place(trip)
        out_of_memory = {(("Error", text),) for text in ("wmain >> Not enough memory. Error code: 0x8",
                                                         LISTING_FAILED + "0x8")}
        ends = {"box": 0, "listing": 0}
        for mib in list(range(6, 33)) + [48, 64]:
            with self.subTest(mib=mib):
                before = sorted(os.listdir(trip)), self.read(os.path.join(trip, "Trip.txt"))
                result = self.t.start(exe, cwd=trip, address_space=mib << 20)
                self.assertEqual(result.exit_code, 0, result.said)
                if result.boxes:
                    self.assertIn(tuple(result.boxes), out_of_memory)
                    self.assertEqual((sorted(os.listdir(trip)), self.read(os.path.join(trip, "Trip.txt"))),
                                     before)
                    ends["box"] += 1
                else:
                    self.assert_listing(os.path.join(trip, "Trip.txt"), self.listed_order(trip))
                    ends["listing"] += 1
        # The limits reach from too little for the folder to enough.
        self.assertGreater(ends["box"], 0)
        self.assertGreater(ends["listing"], 0)

    def test_listing_name_taken_by_a_folder(self):
        """The listing cannot replace a folder of its name: said, and the
        folder stays as it was."""
        trip = self.folder(files=["a.jpg"], dirs=["Trip.txt"])
        exe = self.t.place(trip)
        before = sorted(os.listdir(trip))
        self.assert_single_box(self.t.start(exe, cwd=trip), LISTING_FAILED + "0x5")
        self.assertEqual(sorted(os.listdir(trip)), before)
        self.assertEqual(os.listdir(os.path.join(trip, "Trip.txt")), [])

    def test_listing_name_that_is_a_fifo(self):
        """A FIFO under the listing's name never makes the tool wait: the
        listing takes its place."""
        if not self.t.fifos:
            self.skipTest("no FIFOs in folders here")
        trip = self.folder(files=["a.jpg"])
        os.mkfifo(os.path.join(trip, "Trip.txt"))
        exe = self.t.place(trip)
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assert_listing(os.path.join(trip, "Trip.txt"), self.listed_order(trip))

    # -- a folder that someone else filled --------------------------------------

    def test_listing_name_that_is_a_link_to_a_file_elsewhere(self):
        """A link under the listing's name, symbolic or hard, is replaced by
        the listing; the file it leads to keeps its bytes."""
        outside = self.folder("outside", files=["precious"])
        precious = os.path.join(outside, "precious")
        for kind, make in (("symbolic", os.symlink), ("hard", os.link)):
            with self.subTest(kind):
                trip = self.folder(kind, files=["a.jpg"])
                make(precious, os.path.join(trip, kind + ".txt"))
                exe = self.t.place(trip)
                names = self.listed_order(trip)  # the link is listed under its own name
                self.assert_clean_run(self.t.start(exe, cwd=trip))
                listing = os.path.join(trip, kind + ".txt")
                self.assertFalse(os.path.islink(listing))
                self.assertEqual(os.stat(listing).st_nlink, 1)
                self.assert_listing(listing, names)
                self.assertEqual(self.read(precious), b"content")

    @scale
    @labelled("session")
    def test_runs_at_the_same_moment(self):
        """Two runs on one folder at once: every listing left is one run's
        complete listing, each run writes it or says why not, and nothing
        of theirs is left behind. The window between a file's making and
        its lock shows most on a busy machine: two busy loops run beside."""
        files = ["a.jpg", "b.jpg", "c.jpg", "d.jpg"]
        trip = self.folder(files=files)
        exe = self.t.place(trip)
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
        try:
            for pair in range(self.t.concurrent_pairs):
                with self.subTest(pair=pair):
                    # Every other pair finds no listing: both make a new one.
                    if pair % 2 == 0 and os.path.exists(os.path.join(trip, "Trip.txt")):
                        os.remove(os.path.join(trip, "Trip.txt"))
                    self.run_pair(exe, trip, files)
        finally:
            for loop in busy:
                loop.kill()
                loop.wait()

    @scale
    @labelled("session")
    def test_runs_at_the_same_moment_on_a_large_folder(self):
        if not self.t.concurrent_pairs_large:
            self.skipTest("too slow here")
        files = [f"IMG_{i:06d}_holiday-photo.jpg" for i in range(50000)]
        trip = self.folder()
        for name in files:
            os.close(os.open(os.path.join(trip, name), os.O_CREAT | os.O_WRONLY))
        exe = self.t.place(trip)
        for pair in range(self.t.concurrent_pairs_large):
            with self.subTest(pair=pair):
                self.run_pair(exe, trip, files)

    def test_six_runs_at_once_each_place_their_own(self):
        """Six runs on one folder at once: each places its own listing and
        says nothing, whatever another places after it; the listing left is
        one run's complete listing, and nothing else of theirs is left."""
        if not self.t.six_at_once_rounds:
            self.skipTest("too slow here: the pairs of runs at once stand for it")
        self.six_runs_at_once(self.t.six_at_once_rounds)

    def test_six_runs_at_once_on_a_busy_disk(self):
        """As above, when each flush takes 40 ms longer: each run holds the
        listing that long after placing it, and the runs that try again
        together meet one hold after another. (Enough to show the fault that
        pauses in step make; little enough that a slow disk of its own does
        not make two seconds too short.)"""
        if not shutil.which("strace") or subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode:
            self.skipTest("no strace here, or it may not trace")
        self.six_runs_at_once(3, slow_flush_ms=40)

    def test_thirty_runs_at_once_where_locks_are_refused(self):
        """Thirty runs on one folder at once where the file system refuses
        every lock: nothing serialises them, yet each places its own
        listing and says nothing (a run whose own name another's file holds
        tries again; one whose listing another replaced just after its
        rename has placed it), the listing left is one run's whole listing,
        and nothing else of theirs is left."""
        if not shutil.which("strace") or subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"]).returncode:
            self.skipTest("no strace here, or it may not trace")
        self.t.require({"refuse_locks": True})
        files = ["a.jpg", "b.jpg", "c.jpg"]
        trip = self.folder(files=files)
        exe = self.t.place(trip)
        for round_ in range(3):
            with self.subTest(round=round_):
                for result in self.runs_at_once(exe, trip, 30, refuse_locks=True):
                    self.assert_clean_run(result)
                self.assertEqual(sorted(os.listdir(trip)), sorted(files + [self.t.exe_name, "Trip.txt"]))
                listing = self.read(os.path.join(trip, "Trip.txt"))
                for name in files:
                    self.assertIn(b". %s\r\n" % name.encode(), listing)

    def six_runs_at_once(self, rounds, **options):
        # Checked here: a test skipped in a run's thread would not be.
        self.t.require(options)
        files = ["a.jpg", "b.jpg", "c.jpg"]
        trip = self.folder(files=files)
        exe = self.t.place(trip)
        for round_ in range(rounds):
            with self.subTest(round=round_):
                for result in self.runs_at_once(exe, trip, 6, **options):
                    self.assert_clean_run(result)
                self.assertEqual(sorted(os.listdir(trip)), sorted(files + [self.t.exe_name, "Trip.txt"]))
                listing = self.read(os.path.join(trip, "Trip.txt"))
                for name in files:
                    self.assertIn(b". %s\r\n" % name.encode(), listing)

    def runs_at_once(self, exe, trip, count, **options):
        """`count` runs started at the same moment; their results."""
        results = [None] * count

        def run(i):
            results[i] = self.t.start(exe, cwd=trip, **options)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return results

    def run_pair(self, exe, trip, files):
        for result in self.runs_at_once(exe, trip, 2):
            self.assertEqual(result.exit_code, 0, (result.boxes, result.said))
            self.assertLessEqual(len(result.boxes), 1, result.boxes)
        self.assertEqual(sorted(os.listdir(trip)), sorted(files + [self.t.exe_name, "Trip.txt"]))
        # The other run's new file may have been there when this one read
        # the folder, and is then listed like any other entry.
        lines = self.read(os.path.join(trip, "Trip.txt")).split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        for line in lines[:-1]:
            self.assertRegex(line, rb"^\d+\. ", lines)
        numbered = [line.split(b". ", 1) for line in lines[:-1]]
        self.assertEqual([n for n, _ in numbered], [b"%d" % i for i in range(1, len(numbered) + 1)])
        names = [name for _, name in numbered]
        self.assertTrue(set(f.encode() for f in files) <= set(names), names)
        extra = set(names) - set(f.encode() for f in files)
        self.assertTrue(all(re.fullmatch(rb"Trip\.txt|Trip\.~\d\d?", name) for name in extra), names)
        self.assertEqual(len(names), len(set(names)), names)

    # -- names -----------------------------------------------------------------

    def test_names_beyond_ascii(self):
        """Each name in the system's code page: UTF-8 natively; in 1252
        under Wine, where a character outside it is the default character,
        never a look-alike (U+0100 is not "A"), and a surrogate pair is two."""
        names = ["\u00e9t\u00e9.jpg", "\u4e2d.txt", "\U0001F600.png", "\u0100-macron.txt"]
        trip = self.folder(files=names)
        exe = self.t.place(trip)
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assert_listing(os.path.join(trip, "Trip.txt"), self.listed_order(trip, exclude=["Trip.txt"]))

    def test_invalid_utf8_name_is_listed_with_a_replacement(self):
        if not self.t.byte_names:
            self.skipTest("names here are always text")
        trip = self.folder(files=["a.jpg"])
        with open(os.path.join(trip.encode(), b"bad\xffname"), "wb"):
            pass
        exe = self.t.place(trip)
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assert_listing(os.path.join(trip, "Trip.txt"), self.listed_order(trip.encode(), [b"Trip.txt"]))

    def test_double_byte_code_page(self):
        """On a Japanese system (code page 932) a character may take two
        bytes: the listing still arrives, in that code page."""
        if not self.t.code_pages:
            self.skipTest("the code page here is fixed")
        names = ["\u65e5\u672c\u8a9e.txt", "\uff76\uff80\uff76\uff85.txt", "a.txt", "\u00e9t\u00e9.txt"]
        trip = self.folder(files=names)
        exe = self.t.place(trip)
        self.assert_clean_run(self.t.start(exe, cwd=trip, locale="ja_JP.UTF-8"))
        # e acute is not in code page 932: the default character, not "e".
        expected = [n.encode("cp932", "replace") for n in names]
        self.assertEqual(expected[0], b"\x93\xfa\x96\x7b\x8c\xea.txt")
        self.assert_listing(os.path.join(trip, "Trip.txt"), expected)

    def test_started_by_a_differently_cased_name_lists_itself(self):
        if self.t.case_sensitive:
            self.skipTest("names are case-sensitive here")
        trip = self.folder(files=["a.jpg"])
        exe = self.t.place(trip)
        argv0 = self.t.path_argv0(os.path.join(trip, self.t.exe_name.upper()))
        self.assert_clean_run(self.t.start(exe, cwd=trip, argv0=argv0))
        self.assert_listing(os.path.join(trip, "Trip.txt"), ["a.jpg", "lister.exe"])

    # -- other paths -------------------------------------------------------------

    def test_relative_path_with_a_backslash(self):
        top = self.folder("top")
        sub = self.folder(os.path.join("top", "sub"), files=["x.txt"])
        exe = self.t.place(sub)
        argv0 = self.t.path_argv0(os.path.join("sub", self.t.exe_name))
        self.assert_clean_run(self.t.start(exe, cwd=top, argv0=argv0))
        self.assertEqual(self.read(os.path.join(top, "sub.txt")), b"1. x.txt\r\n")

    def test_drive_root(self):
        """Started from a drive's root, the listing is ".txt" there. Its
        rename by handle passes the drive-relative name "Y:.txt", which Wine
        resolves against drive Y's current folder (RtlDosPathNameToNtPathName_U),
        as today's documentation of FILE_RENAME_INFO allows. To confirm on a
        real Windows 7 (whose documentation said only "the new file name"):
        copy the release into a drive's root, double-click it, and find
        ".txt" beside it with the listing, no message. A full path would cost
        the image another import (GetFullPathNameW); a bare name, the
        listing's in every other start, names a file in the same folder
        either way."""
        if not self.t.drive_letters:
            self.skipTest("no drive letters here")
        drive_root = self.folder("drive", files=["a.jpg"])
        exe = self.t.place(drive_root)
        link = os.path.join(self.t.prefix, "dosdevices", "y:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(drive_root, link)
        self.addCleanup(os.remove, link)
        result = self.t.start(exe, cwd=drive_root, argv0="Y:\\lister.exe", dos_exe="Y:\\lister.exe",
                              dos_cwd="Y:\\")
        self.assert_clean_run(result)
        # "Y:" + ".txt" is ".txt" in drive Y's current folder, its root here.
        self.assertEqual(self.read(os.path.join(drive_root, ".txt")), b"1. a.jpg\r\n")


class InterferenceTest(ToolTestCase):
    """What moves beside a run: programs that hold its files, a run killed
    at any moment, a process that swaps the names of its new file. Each
    ends with one normal run, after which the folder holds its own
    entries, the tool and the listing, nothing else."""

    @scale
    @labelled("session")
    def test_runs_killed_at_random_moments(self):
        count, entries = self.t.killed_runs
        trip = self.folder()
        names = [f"IMG_{i:06d}_holiday-photo.jpg" for i in range(entries)]
        for name in names:
            os.close(os.open(os.path.join(trip, name), os.O_CREAT | os.O_WRONLY))
        exe = self.t.place(trip)
        with open(os.path.join(trip, "Trip.txt"), "wb") as f:
            f.write(b"old listing")
        started = time.monotonic()
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        whole = time.monotonic() - started
        rng = random.Random(entries)
        # Runs until `count` were killed: a run that ends before its moment
        # narrows the moments to its own length (under Wine the first run
        # may take several times as long as the later ones).
        killed = attempts = 0
        while killed < count and attempts < 4 * count:
            attempts += 1
            started = time.monotonic()
            moment = rng.uniform(0.0, whole)
            earlier, fresh = self.before_run(trip)
            result = self.t.start(exe, cwd=trip, kill_after=moment)
            if result.exit_code is None:
                killed += 1
                # Every process of the run was killed and is gone (the
                # target waited for that), the tool's own included, not
                # only a loader that handed the program on.
                print(f"killed at {moment:.3f} s of {whole:.3f} s: {targets.KILLED[-1]}; "
                      f"left: {sorted(set(os.listdir(trip)) - set(names + [self.t.exe_name]))}")
            else:
                self.assert_clean_run(result)
                whole = min(whole, time.monotonic() - started)
            self.judge(trip, earlier, fresh, result, names + [self.t.exe_name], f"run at {moment:.3f} s")
            # Nothing that a killed run left would go unseen: it would be
            # there at the end.
        self.assertEqual(killed, count, f"only {killed} of {attempts} runs were killed before their end")
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        # A run killed in one of the two instants where Windows keeps its new
        # file (made and not yet marked; unmarked and not yet renamed) leaves
        # it under its own name, as README says; nothing else.
        left = set(os.listdir(trip)) - set(names + [self.t.exe_name, "Trip.txt"])
        self.assertTrue(all(re.fullmatch(r"Trip\.~\d+", name) for name in left), sorted(left))
        self.assertLessEqual(len(left), killed, sorted(left))

    def before_run(self, trip):
        """The earlier listing as a run finds it (a copy beside the folder),
        and what the run's listing must be: natively its bytes, by the
        rule's own source; elsewhere (Wine sorts) the names it lists."""
        earlier = os.path.join(os.path.dirname(trip), "earlier")
        shutil.copy2(os.path.join(trip, "Trip.txt"), earlier)
        if self.t.judge:
            return earlier, subprocess.run([self.t.judge, "--listing", trip, self.t.exe_name], capture_output=True,
                                           check=True).stdout
        return earlier, sorted(self.t.encode_name(name) for name in self.listed_order(trip))

    def judge(self, trip, earlier, fresh, result, entries, what):
        """The state a run left, by the one rule where the target has it
        (natively, run_judge), else by its bytes and its box: the earlier
        listing byte for byte, or the whole new one and no box."""
        ended = result.exit_code is not None
        if not self.t.judge:
            with open(earlier, "rb") as f:
                before = f.read()
            listing = self.read(os.path.join(trip, "Trip.txt"))
            if listing == before:
                return
            self.assertFalse(ended and result.boxes, (what, result.boxes, "but the listing is not the earlier one"))
            lines = listing.split(b"\r\n")
            numbered = [line.split(b". ", 1) + [b""] for line in lines[:-1]]
            self.assertEqual(lines[-1], b"", what)
            self.assertEqual([n for n, *_ in numbered], [b"%d" % i for i in range(1, len(numbered) + 1)], what)
            self.assertEqual(sorted(name for _, name, *_ in numbered), fresh, what)
            return
        work = os.path.dirname(trip)
        with open(os.path.join(work, "fresh"), "wb") as f:
            f.write(fresh)
        with open(os.path.join(work, "box"), "w") as f:
            f.write("".join(f"{caption}: {text}\n" for caption, text in result.boxes))
        with open(os.path.join(work, "entries"), "w") as f:
            f.write("".join(name + "\n" for name in entries))
        verdict = subprocess.run([self.t.judge, trip, "Trip", earlier, os.path.join(work, "fresh"),
                                  "1" if ended else "0", os.path.join(work, "box"), "0",
                                  "@" + os.path.join(work, "entries"), "0" if ended else "1"],
                                 capture_output=True, text=True)
        self.assertEqual(verdict.returncode, 0, (what, verdict.stdout, verdict.stderr))

    def test_scanner_holds_a_file_of_the_run(self):
        """A scanner takes every file of the run that it can open, the
        listing's included, and holds it for 1.5 s: a run fails at most
        with its message, and leaves nothing of its own."""
        if not self.t.unix_holds:
            self.skipTest("another program's lock does not bind the tool here")
        files = ["a.jpg", "b.jpg"]
        trip = self.folder(files=files)
        exe = self.t.place(trip)

        def scan(stop):
            while not stop.is_set():
                for name in os.listdir(trip):
                    if not name.startswith("Trip."):
                        continue
                    try:
                        fd = os.open(os.path.join(trip, name), os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
                    except OSError:
                        continue
                    try:
                        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
                        stop.wait(1.5)
                    except OSError:
                        pass
                    finally:
                        os.close(fd)

        with beside(scan):
            for _ in range(4):
                result = self.t.start(exe, cwd=trip)
                self.assertEqual(result.exit_code, 0)
                self.assertIn(result.boxes, ([], [("Error", LISTING_FAILED + "0x5")]))
                self.assertEqual(sorted(os.listdir(trip)), sorted(files + [self.t.exe_name, "Trip.txt"]))
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assertEqual(sorted(os.listdir(trip)), sorted(files + [self.t.exe_name, "Trip.txt"]))

    def test_new_names_swapped_by_a_racing_process(self):
        """A process writes the folder during the runs and swaps every name
        that a run's new file has or may take for a link to a file outside:
        no run hangs, the file outside is never written or deleted, nor
        moved where the tool holds its file by its handle alone (natively);
        there, too, a run that says nothing left its own listing in place,
        and the racer's link takes the listing's name only with a message
        (as the racer could put it there itself). Wine renames by path (the
        target's note): there the link, or rarely the file it leads to,
        whole, can take the listing's name, a limit of that host."""
        outside = self.folder("outside", files=["precious"])
        precious = os.path.join(outside, "precious")
        precious_file = os.stat(precious).st_ino
        files = ["a.jpg", "b.jpg"]
        trip = self.folder(files=files)
        exe = self.t.place(trip)

        def race(stop):
            n = 0
            while not stop.is_set():
                for name in os.listdir(trip):
                    if re.fullmatch(r"Trip\.~\d+", name):
                        n += 1
                        link = os.path.join(trip, f"swap-{n}")
                        try:
                            os.symlink(precious, link)
                            os.rename(link, os.path.join(trip, name))
                        except OSError:
                            pass

        with beside(race):
            for _ in range(self.t.concurrent_pairs // 4):
                result = self.t.start(exe, cwd=trip)
                self.assertEqual(result.exit_code, 0)
                self.assertLessEqual(len(result.boxes), 1, result.boxes)
                listing = os.path.join(trip, "Trip.txt")
                if self.t.racer_renames_open_file and not os.path.lexists(precious):
                    # Moved, not written: the same file, under the listing's name.
                    self.assertEqual(os.lstat(listing).st_ino, precious_file)
                    os.rename(listing, precious)
                self.assertFalse(os.path.islink(precious))
                self.assertEqual(os.stat(precious).st_ino, precious_file)
                self.assertEqual(self.read(precious), b"content")
                if not self.t.racer_renames_open_file and os.path.islink(listing):
                    self.assertEqual(result.boxes, [("Error", "wmain >> The listing file could not be written. "
                                                              "Error code: 0x1F")])
                if self.t.readdir_order and not result.boxes:
                    self.assertFalse(os.path.islink(listing))
                    self.assertIn(b". a.jpg\r\n", self.read(listing))
                if os.path.islink(listing):
                    os.remove(listing)
        for name in os.listdir(trip):
            if os.path.islink(os.path.join(trip, name)):
                os.remove(os.path.join(trip, name))
        self.assertEqual(os.listdir(outside), ["precious"])
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        self.assertEqual(sorted(os.listdir(trip)), sorted(files + [self.t.exe_name, "Trip.txt"]))

    def test_earlier_listing_keeps_its_mode_and_group(self):
        """A listing its owner made private stays private when it is
        replaced: its permission bits and group are kept."""
        if not self.t.posix_modes:
            self.skipTest("no POSIX permission bits here")
        group = 1 if os.geteuid() == 0 else os.getegid()
        for mode in (0o600, 0o640):
            with self.subTest(mode=oct(mode)):
                trip = self.folder(f"Trip{mode:o}", files=["a.jpg"])
                listing = os.path.join(trip, f"Trip{mode:o}.txt")
                with open(listing, "wb") as f:
                    f.write(b"old listing")
                os.chmod(listing, mode)
                os.chown(listing, -1, group)
                exe = self.t.place(trip)
                self.assert_clean_run(self.t.start(exe, cwd=trip))
                info = os.stat(listing)
                self.assertEqual(info.st_mode & 0o7777, mode)
                self.assertEqual(info.st_gid, group)
                self.assertIn(b". a.jpg\r\n", self.read(listing))

    def test_running_image_named_like_the_listing(self):
        """The tool itself named like the listing ("Trip.txt" in the folder
        Trip) is a running image, which Windows does not replace: it stays
        intact, and the run says why."""
        trip = self.folder(files=["a.jpg"])
        exe = self.t.place(trip, "Trip.txt")
        result = self.t.start(exe, cwd=trip)
        self.assert_single_box(result, LISTING_FAILED + "0x5")
        self.assertEqual(self.read(exe), self.read(self.t.tool))
        self.assertEqual(sorted(os.listdir(trip)), ["Trip.txt", "a.jpg"])


class HostileFolderTest(ToolTestCase):
    """Folders no Windows user makes, natively: any byte in a name, names
    that are not UTF-8, the longest names, links, and a great many entries.
    The listing holds every entry that the rules list, once each, in readdir
    order; only bytes that are not UTF-8 change (to U+FFFD), and an LF in a
    name is written as CR LF like any other."""

    def setUp(self):
        super().setUp()
        if not self.t.byte_names:
            self.skipTest("names here are always text")

    def run_in(self, folder):
        """Runs the tool in `folder` and checks the listing against the rule;
        gives how many entries it lists."""
        exe = self.t.place(folder)
        self.assert_clean_run(self.t.start(exe, cwd=folder))
        name = os.path.basename(folder) + ".txt"
        names = self.listed_order(os.fsencode(folder), [os.fsencode(name)])
        self.assert_listing(os.path.join(folder, name), names)
        return len(names)

    def test_every_byte_long_names_links_and_line_ends(self):
        folder = self.folder("Hostile")
        raw = os.fsencode(folder)
        names = [b"b" + bytes([b]) + b"x" for b in range(1, 256) if b != ord("/")]
        names.append(bytes(b for b in range(1, 256) if b != ord("/")))  # 254 bytes
        names += [b"n" * 255, b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe4\xb8", b"\xff\xfe"]
        names += [b"cr\rname", b"lf\nname", b"crlf\r\nname", b"\nlead", b"trail\r", b"\r"]
        for name in names:
            with open(os.path.join(raw, name), "wb"):
                pass
        os.mkdir(os.path.join(raw, b"plain"))
        os.mkdir(os.path.join(raw, b".hidden-dir"))
        os.symlink(b"plain", os.path.join(raw, b"dir-link"))
        os.symlink(b"nowhere", os.path.join(raw, b"dangling"))
        os.symlink(b"b\xffx", os.path.join(raw, b"file-link"))
        self.assertEqual(self.run_in(folder), len(names) + 4)

    def test_backslash_in_folder_names(self):
        """A backslash in a folder's name is part of the name, never a
        separator: such a folder is listed itself, into a listing named
        after it, and no other folder is read."""
        top = self.folder("top")
        os.makedirs(os.path.join(top, "x", "y"))
        open(os.path.join(top, "x", "y", "other.jpg"), "wb").close()
        for name in ("x\\y", "..\\..\\..\\..\\..\\etc"):
            with self.subTest(name):
                folder = os.path.join(top, name)
                os.mkdir(folder)
                open(os.path.join(folder, "mine.jpg"), "wb").close()
                self.assertEqual(self.run_in(folder), 1)
                self.assertEqual(sorted(os.listdir(folder)), sorted(["mine.jpg", name + ".txt", self.t.exe_name]))
        self.assertEqual(os.listdir(os.path.join(top, "x", "y")), ["other.jpg"])

    def test_tool_named_with_a_backslash_lists_itself(self):
        """The tool's own name comes from its path, where a backslash in a
        name is carried as U+F05C; the names the folder search finds carry
        it as it is. So a tool renamed "lis\\ter" does not know itself in
        the folder, and lists itself like any other file."""
        trip = self.folder(files=["mine.jpg"])
        exe = self.t.place(trip, "lis\\ter")
        self.assert_clean_run(self.t.start(exe, cwd=trip))
        names = [n for n in os.listdir(trip) if n != "Trip.txt"]
        self.assertEqual(sorted(names), ["lis\\ter", "mine.jpg"])
        self.assert_listing(os.path.join(trip, "Trip.txt"), names)

    @scale
    def test_hundred_thousand_entries(self):
        folder = self.folder("Many")
        for i in range(100000):
            os.close(os.open(os.path.join(folder, f"IMG_{i:06d}_holiday-photo.jpg"), os.O_CREAT | os.O_WRONLY))
        self.assertEqual(self.run_in(folder), 100000)


def case_names():
    """Every test as Class.test_name, followed by its labels: what CTest
    registers, one entry each."""
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromModule(sys.modules[__name__])
    return [" ".join((test.id().split(".", 1)[1],) + getattr(getattr(test, test._testMethodName), "labels", ()))
            for group in suite for test in group]


def main():
    global TARGET
    if sys.argv[1:] == ["--list"]:
        print("\n".join(case_names()))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=["native", "wine"], required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--launcher")
    parser.add_argument("--wine")
    parser.add_argument("--planted-dll")
    parser.add_argument("--prefix")
    parser.add_argument("--sanitized", action="store_true", help="the tool is built with the sanitizers")
    parser.add_argument("--judge", help="the one rule as a program (tests/support/run_judge.cpp)")
    args, rest = parser.parse_known_args()
    if args.target == "native":
        TARGET = NativeTarget(args.tool, args.sanitized, args.judge)
    else:
        TARGET = WineTarget(args.tool, args.launcher, args.wine, args.prefix, args.planted_dll)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
