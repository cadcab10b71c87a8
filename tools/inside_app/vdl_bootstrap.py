# Makes the packed application's interpreter look, to the application, like
# python.exe running its script: run by the launcher after vdl_pyz_importer
# and before the entry scripts, in every process of the application.
#
#  - sys.frozen is True.
#  - A windowed program started from the desktop has no standard handles, and
#    CPython leaves sys.stdout and sys.stderr None: each that is None becomes
#    a UTF-8 text stream into a log file (or one that discards), so that
#    print, logging and a thread's unhandled exception neither fail nor vanish.
#  - The entry scripts' sources serve tracebacks, inspect and warnings, as
#    the modules' do.
#  - A process that multiprocessing started (spawn: the executable again, with
#    "--multiprocessing-fork") runs the entry scripts' top level as
#    "__mp_main__", as multiprocessing does for a script, and then the work it
#    was started for, whether or not the script calls freeze_support(): it
#    never runs the script's "if __name__ == '__main__'" block.
#
# vandrel-pack appends the call of _boot with the application's settings.
import io  # loaded by the interpreter's start already, as os is
import os
import sys

sys.frozen = True

_LOG_LIMIT = 1 << 20  # bytes; then the log becomes NAME.log.1 and a new one starts
# The writers of one log, in every process of the application, take turns by
# locking this byte of it: far beyond any log's size, and below 2 GiB since
# Wine's C runtime takes only the low 32 bits of a lock's position.
_LOG_TURN_OFFSET = 0x7FFF0000
_LOG_TURN_WAIT = 2.0  # seconds; a writer that waited this long writes without its turn
_LOG_TURN_WAIT_AFTER_MISS = 0.1  # until it has a turn again, so that a lock that never comes costs little
_LOG_REOPENS = 3  # a write follows the log through at most this many rotations by others


# ---- Output of a windowed application ------------------------------------------

class _LogSink:
    """Bytes appended to one log file, shared by sys.stdout and sys.stderr.
    The file is opened at the first write (an application that prints
    nothing leaves none); any failure turns the sink into one that discards.

    Each write is done in this process's turn on the log (see _log_take_turn),
    so that it lands whole, after the others', however many processes write.
    In its turn a writer reads the file's real size. A log that reaches the
    limit is renamed NAME.log.1 at once by the writer that filled it (or by
    the next one that finds it full and still named NAME.log), and only a
    full log is ever renamed: a descriptor on a full file is stale, and its
    writer follows the path to the log it names now."""

    def __init__(self, path):
        import _thread
        self.path = path  # None: discard everything
        self.fd = None
        self.descriptor = None  # handed out by fileno(): never closed
        self.turn_wait = _LOG_TURN_WAIT
        # sys.stdout and sys.stderr each buffer on their own, and may flush
        # from two threads at once.
        self.lock = _thread.allocate_lock()

    def write(self, data):
        with self.lock:
            if self.path is None:
                return
            try:
                self._write(data)
            except (OSError, ValueError):
                self._give_up()

    def _write(self, data):
        for attempt in range(_LOG_REOPENS + 1):
            if self.fd is None:
                self._open()
            turn = _log_take_turn(self.fd, self.turn_wait)
            self.turn_wait = _LOG_TURN_WAIT if turn else _LOG_TURN_WAIT_AFTER_MISS
            try:
                written, stale = self._write_in_turn(data, attempt == _LOG_REOPENS)
            finally:
                if turn:
                    _log_give_turn(self.fd)
            if stale:
                self._close()
            if written:
                return

    def _write_in_turn(self, data, last_attempt):
        """(whether data was written, whether the descriptor is stale now)."""
        if not last_attempt and _log_size(self.fd) >= _LOG_LIMIT and _log_retire(self.path, self.fd):
            return False, True
        os.write(self.fd, data)
        return True, _log_size(self.fd) >= _LOG_LIMIT and _log_retire(self.path, self.fd)

    def _open(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.fd = _open_for_appending(self.path)
        if self.descriptor is not None:
            # The descriptor handed out follows the log to its new file
            # under the same number, and lets go of the renamed one.
            try:
                os.dup2(self.fd, self.descriptor, inheritable=False)
            except OSError:
                pass  # it stays on the renamed file

    def fileno(self):
        """A descriptor of the log for those who write to one themselves
        (faulthandler's reports, a child process's output): opened at the
        first call and kept under its number, which faulthandler holds, so
        that a crash report written in the process's last moment lands in the
        log; when this process moves on to a new log file, so does the
        descriptor. Such writes take no turn."""
        with self.lock:
            if self.descriptor is None and self.path is not None:
                try:
                    os.makedirs(os.path.dirname(self.path), exist_ok=True)
                    self.descriptor = _open_for_appending(self.path)
                except OSError:
                    pass
            if self.descriptor is None:
                raise OutputDiscarded("the windowed application's output is discarded: no file descriptor")
            return self.descriptor

    def _close(self):
        fd, self.fd = self.fd, None
        if fd is not None:
            os.close(fd)

    def _give_up(self):
        try:
            self._close()
        except OSError:
            pass
        self.path = None


def _log_size(fd):
    """The file's size now, other processes' writes included; read by
    seeking, far cheaper than os.fstat under Wine."""
    return os.lseek(fd, 0, os.SEEK_END)


def _log_retire(path, fd):
    """Called in the turn on the full log file of `fd`: renames it NAME.log.1
    when `path` still names it. True when the descriptor is to be dropped
    (renamed now, or by another process before); False when the file could
    not be renamed and stays the log, over the limit, until a later write
    renames it."""
    try:
        named = os.stat(path)
    except FileNotFoundError:
        return True
    mine = os.fstat(fd)
    if (named.st_ino, named.st_dev) != (mine.st_ino, mine.st_dev):
        return True
    old = path + ".1"
    try:
        os.replace(path, old)
    except OSError:
        # Windows does not replace a file that is open, and an earlier
        # NAME.log.1 stays open in a process that wrote to it until that
        # process writes again: removing it first frees its name (or only
        # marks it for removal when that process closes it, and the rename
        # fails again).
        try:
            os.remove(old)
            os.replace(path, old)
        except OSError:
            return False
    return True


def _log_take_turn(fd, wait):
    """Locks the turn byte of the file of `fd`, trying for `wait` seconds at
    most: True when this process holds the turn. A lock belongs to the
    descriptor's handle: every other handle, in this process or another,
    waits for it.

    Locks are tried, not waited for, and a writer that has just written
    would take the turn again before a waiter's next try: the way to the
    turn leads through a gate byte, held by one waiter until it has the turn,
    so that the writer before it waits at the gate instead."""
    try:
        import msvcrt
    except ImportError:
        return False  # built for Windows only; elsewhere writes land whole by O_APPEND
    import time
    deadline = time.monotonic() + wait
    gate = _log_lock(msvcrt, fd, _LOG_TURN_OFFSET + 1, deadline)
    turn = _log_lock(msvcrt, fd, _LOG_TURN_OFFSET, deadline)
    if gate:
        _log_unlock(msvcrt, fd, _LOG_TURN_OFFSET + 1)
    return turn


def _log_give_turn(fd):
    import msvcrt
    _log_unlock(msvcrt, fd, _LOG_TURN_OFFSET)


def _log_lock(msvcrt, fd, offset, deadline):
    """Locks the byte at `offset`, trying until `deadline`: True when locked.
    Waiters try at one steady pace, so that each has the same chance: they
    mostly give up the rest of their time slice, which a lock held for one
    write needs, and sleep now and then (a sleep lasts up to 16 ms on
    Windows)."""
    import time
    tries = 0
    while True:
        os.lseek(fd, offset, os.SEEK_SET)
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
            return True
        except OSError:
            if time.monotonic() >= deadline:
                return False
        tries += 1
        time.sleep(0 if tries % 16 else 0.001)


def _log_unlock(msvcrt, fd, offset):
    os.lseek(fd, offset, os.SEEK_SET)  # a lock is named by its position; a write moved it
    msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)


def _open_for_appending(path):
    """A descriptor whose every write lands at the file's end, which can take
    the turn's lock (that needs read or write access to the data; without
    the right to write anywhere, writes stay appends), and which lets other
    processes of the application rename or remove the file while it is open."""
    try:
        import _winapi
        import msvcrt
    except ImportError:
        return os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    file_read_data, file_append_data, file_read_attributes = 0x0001, 0x0004, 0x0080
    share_all, open_always, normal = 0x0007, 4, 0x80
    access = file_read_data | file_append_data | file_read_attributes
    handle = _winapi.CreateFile(path, access, share_all, 0, open_always, normal, 0)
    try:
        return msvcrt.open_osfhandle(handle, os.O_WRONLY | os.O_APPEND | os.O_BINARY)
    except OSError:
        _winapi.CloseHandle(handle)
        raise


class OutputDiscarded(io.UnsupportedOperation, RuntimeError):
    """fileno() of a stream whose output goes nowhere. faulthandler.enable()
    then raises a RuntimeError, as it does under pythonw.exe, where the
    stream is None; those who ask for a descriptor otherwise see
    io.UnsupportedOperation, as from any stream without one."""


def _text_stream(sink):
    class SinkRaw(io.RawIOBase):
        def writable(self):
            return True

        def fileno(self):
            return sink.fileno()

        def write(self, data):
            sink.write(bytes(data))
            return len(data)

        def close(self):
            # sys.stdout and sys.stderr share the sink: closing one must not
            # silence the other.
            self.flush()

    stream = io.TextIOWrapper(io.BufferedWriter(SinkRaw()), encoding="utf-8", errors="backslashreplace",
                              line_buffering=True)
    stream.mode = "w"
    return stream


def _windowed_log_path(setting):
    if setting == "none":
        return None
    if setting:
        path = os.path.expandvars(setting)
        return path if os.path.isabs(path) else os.path.join(os.path.dirname(sys.executable), path)
    base = os.environ.get("LOCALAPPDATA")
    if not base:
        return None
    stem = os.path.splitext(os.path.basename(sys.executable))[0]
    return os.path.join(base, stem, stem + ".log")


def _settle_streams(setting):
    missing = [name for name in ("stdout", "stderr") if getattr(sys, name) is None]
    if not missing:
        return
    sink = _LogSink(_windowed_log_path(setting))
    for name in missing:
        stream = _text_stream(sink)
        setattr(sys, name, stream)
        if getattr(sys, "__%s__" % name, None) is None:
            setattr(sys, "__%s__" % name, stream)


# ---- Entry script sources --------------------------------------------------------
#
# CPython prints an unhandled exception, in the main thread or another, in C,
# reading source lines from files alone; packed, the sources are in the
# archive, so both printouts go through the traceback module and linecache,
# as the threading module itself does when its C hook is missing.

def _print_exception(exc_type, value, tb):
    import traceback
    traceback.print_exception(exc_type, value, tb)


def _print_thread_exception(args):
    if args.exc_type is SystemExit:
        return
    stderr = sys.stderr if sys.stderr is not None else getattr(args.thread, "_stderr", None)
    if stderr is None:
        return
    import _thread
    name = args.thread.name if args.thread is not None else _thread.get_ident()
    print("Exception in thread %s:" % name, file=stderr, flush=True)
    import traceback
    traceback.print_exception(args.exc_type, args.exc_value, args.exc_traceback, file=stderr)
    stderr.flush()


def _print_exceptions_with_sources():
    import _thread
    sys.excepthook = _print_exception
    # threading takes its hook from _thread when it is first imported.
    if hasattr(_thread, "_excepthook"):
        _thread._excepthook = _print_thread_exception
    threading = sys.modules.get("threading")
    if threading is not None and hasattr(threading, "excepthook"):
        threading.excepthook = _print_thread_exception


class _ScriptSources:
    """__main__'s loader: the source of the entry script that runs now."""

    @staticmethod
    def get_source(fullname):
        main = sys.modules.get("__main__")
        file_name = getattr(main, "__file__", None)
        if fullname not in ("__main__", "__mp_main__") or not file_name:
            return None
        return _script_source(os.path.splitext(os.path.basename(file_name))[0])


def _script_source(name):
    import vdl_pyz_importer
    pyz = vdl_pyz_importer.VandrelPyzFinder._archive()
    source = pyz.script_source(name) if pyz is not None else None
    return None if source is None else vdl_pyz_importer._decoded(source)


def _serve_script_sources(scripts):
    import vdl_pyz_importer
    sys.modules["__main__"].__loader__ = _ScriptSources
    # An entry script's code names its file as main.py does when python.exe
    # runs it, and its __file__ names it in the home: both give its lines.
    for name in scripts:
        for file_name in (name + ".py", os.path.join(sys._JOVPASS, name + ".py")):
            vdl_pyz_importer.register_source(file_name, lambda name=name: _script_source(name))


# ---- multiprocessing's processes ------------------------------------------------

def _is_spawned_child():
    return len(sys.argv) >= 2 and sys.argv[1] == "--multiprocessing-fork"


def _exit_before_next_frame(code):
    """Ends the process with `code` as the launcher's script would, so that the
    interpreter is finalized as usual: the next Python frame to start, the
    entry script's own, raises SystemExit at once."""
    def exit_now(frame, event, arg):
        raise SystemExit(code)
    sys.settrace(exit_now)


def _run_spawned_work(code, namespace):
    """The last entry script's top level as __mp_main__, then multiprocessing's
    work for the parent; the exit code."""
    try:
        exec(code, namespace)
        from multiprocessing import spawn
        spawn.freeze_support()  # reads the parent's pipe and runs the work; exits
        return 0
    except SystemExit as stop:
        return stop.code
    except BaseException:
        import traceback
        traceback.print_exc()
        return 1


def _spawned_main(script_count):
    import types

    class SpawnedMain(types.ModuleType):
        """__main__ of a spawned process: the launcher sets _vdl_main_co before
        each entry script runs, which here is the moment to act."""
        started = 0

        @property
        def _vdl_main_co(self):
            return self.__dict__["_vdl_main_co"]

        @_vdl_main_co.setter
        def _vdl_main_co(self, code):
            self.__dict__["_vdl_main_co"] = code
            SpawnedMain.started += 1
            if SpawnedMain.started >= script_count:
                _exit_before_next_frame(_run_spawned_work(code, self.__dict__))

    main = sys.modules["__main__"]
    main.__name__ = "__mp_main__"
    sys.modules["__mp_main__"] = main
    main.__class__ = SpawnedMain


def _boot(windowed_output="", entry_scripts=(), sources=True):
    _settle_streams(windowed_output)
    if sources:
        _serve_script_sources(entry_scripts)
        _print_exceptions_with_sources()
    if _is_spawned_child():
        _spawned_main(max(len(entry_scripts), 1))
