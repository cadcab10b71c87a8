"""The application's side of its splash screen.

    try:
        import vdl_splash
    except ImportError:      # not packed, or packed without a splash screen
        vdl_splash = None
    ...
    if vdl_splash:
        vdl_splash.update_text("Loading the plug-ins...")
        vdl_splash.close()

The splash screen of a packed application listens on a loopback port; the
packer's prologue in front of the splash script puts "127.0.0.1:PORT:TOKEN"
into the environment variable _VDL_SPLASH_IPC before the application starts
(a one-file application's process inherits it from the process that shows the
splash screen). Without it, or with "0" (no splash screen, suppressed, a
sub-process of the application), every function here does nothing.

The lines sent: the token first, then "text TEXT", "ping" (answered "pong"),
"get-text" (answered with the status line's text) or "close", each UTF-8 and
ending in a line feed.
"""

import os
import socket
import threading

__all__ = ["is_alive", "update_text", "close"]

_VARIABLE = "_VDL_SPLASH_IPC"
# Longer texts would not fit the status line anyway; the splash screen closes
# a connection whose line exceeds 64 KiB.
_TEXT_LIMIT = 1024
_CONNECT_TIMEOUT = 2.0
_CLOSE_TIMEOUT = 5.0

_lock = threading.Lock()
_connection = None
_reader = None
_closed = False


def _address():
    """(host, port, token) of this process's splash screen, or None."""
    value = os.environ.get(_VARIABLE)
    if value is None and os.name == "nt":
        # The splash screen of a one-directory application runs in this
        # process and may have set the variable after the C run-time copied
        # the environment.
        try:
            import ctypes
            buffer = ctypes.create_unicode_buffer(512)
            length = ctypes.windll.kernel32.GetEnvironmentVariableW(_VARIABLE, buffer, len(buffer))
            value = buffer.value if 0 < length < len(buffer) else None
        except Exception:
            value = None
    if not value or value == "0":
        return None
    host, _, rest = value.partition(":")
    port, _, token = rest.partition(":")
    if host != "127.0.0.1" or not port.isdigit() or not token:
        return None
    return host, int(port), token


def _drop():
    global _connection, _reader
    if _connection is not None:
        try:
            _connection.close()
        except OSError:
            pass
    _connection = None
    _reader = None


def _connect():
    """An open connection that has shown the token, or None."""
    global _connection, _reader
    if _closed:
        return None
    if _connection is not None:
        return _connection
    address = _address()
    if address is None:
        return None
    host, port, token = address
    try:
        connection = socket.create_connection((host, port), timeout=_CONNECT_TIMEOUT)
        connection.sendall(token.encode("ascii") + b"\n")
    except OSError:
        return None
    _connection = connection
    _reader = connection.makefile("rb")
    return connection


def _send(line):
    """Sends one line (reconnecting once); False when nobody listens."""
    data = line.encode("utf-8") + b"\n"
    for _attempt in range(2):
        connection = _connect()
        if connection is None:
            return False
        try:
            connection.sendall(data)
            return True
        except OSError:
            _drop()
    return False


def _ask(line):
    """The answer line to `line`, or None."""
    if not _send(line):
        return None
    try:
        answer = _reader.readline()
    except OSError:
        answer = b""
    if not answer.endswith(b"\n"):
        _drop()
        return None
    return answer[:-1].decode("utf-8", "replace")


def _one_line(text):
    text = str(text).replace("\r\n", " ").replace("\r", " ").replace("\n", " ")
    if len(text) > _TEXT_LIMIT:
        text = text[:_TEXT_LIMIT - 1] + "\u2026"
    # Tk 8.6 shows characters of the Basic Multilingual Plane only.
    return "".join(c if ord(c) <= 0xFFFF and not 0xD800 <= ord(c) <= 0xDFFF else "\ufffd" for c in text)


def is_alive():
    """True while this application's splash screen is up."""
    with _lock:
        return _ask("ping") == "pong"


def update_text(text):
    """Shows `text` in the splash screen's status line."""
    with _lock:
        _send("text " + _one_line(text))


def close():
    """Takes the splash screen down now; later calls do nothing."""
    global _closed
    with _lock:
        if _closed:
            return
        if _send("close"):
            # Down once the splash screen has closed its end.
            try:
                _connection.settimeout(_CLOSE_TIMEOUT)
                while _reader.read(4096):
                    pass
            except OSError:
                pass
        _drop()
        _closed = True


def _text_shown():
    """The status line's text as the splash screen holds it (for tests)."""
    with _lock:
        return _ask("get-text")
