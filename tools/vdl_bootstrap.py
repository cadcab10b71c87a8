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
import os  # loaded by the interpreter's start already
import sys

sys.frozen = True

_LOG_LIMIT = 1 << 20  # bytes; then the log becomes NAME.log.1 and a new one starts


# ---- Output of a windowed application ------------------------------------------

class _LogSink:
    """Bytes appended to one log file, shared by sys.stdout and sys.stderr.
    The file is opened at the first write (an application that prints
    nothing leaves none); any failure turns the sink into one that discards."""

    def __init__(self, path):
        import _thread
        self.path = path  # None: discard everything
        self.fd = None
        self.size = 0
        # sys.stdout and sys.stderr each buffer on their own, and may flush
        # from two threads at once.
        self.lock = _thread.allocate_lock()

    def write(self, data):
        with self.lock:
            if self.path is None:
                return
            try:
                if self.fd is None:
                    self._open()
                os.write(self.fd, data)
                self.size += len(data)
                if self.size >= _LOG_LIMIT:
                    self._rotate()
            except (OSError, ValueError):
                self._give_up()

    def _open(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if os.path.isfile(self.path) and os.path.getsize(self.path) >= _LOG_LIMIT:
            os.replace(self.path, self.path + ".1")
        self.fd = _open_for_appending(self.path)
        self.size = os.fstat(self.fd).st_size

    def _rotate(self):
        # Another process of the application may have started a new log
        # already: the reopening renames the file only when it is full.
        self._close()
        self._open()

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


def _open_for_appending(path):
    """A descriptor whose every write lands at the file's end, also when other
    processes of the application (multiprocessing's) write to the same log,
    and which lets them rename the file."""
    try:
        import _winapi
        import msvcrt
    except ImportError:
        return os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    file_append_data, share_all, open_always, normal = 0x0004, 0x0007, 4, 0x80
    handle = _winapi.CreateFile(path, file_append_data, share_all, 0, open_always, normal, 0)
    try:
        return msvcrt.open_osfhandle(handle, os.O_WRONLY | os.O_APPEND | os.O_BINARY)
    except OSError:
        _winapi.CloseHandle(handle)
        raise


def _text_stream(sink):
    import io

    class SinkRaw(io.RawIOBase):
        def writable(self):
            return True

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
    # An entry script's code names its file as main.py does when python.exe runs it.
    for name in scripts:
        vdl_pyz_importer.register_source(name + ".py", lambda name=name: _script_source(name))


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
