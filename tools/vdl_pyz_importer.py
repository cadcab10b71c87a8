# Serves the application's own modules and packages from the PYZ archive that
# vandrel-pack wrote into the PKG archive, without extracting it.
#
# The launcher runs this bootstrap module before it publishes where the PYZ
# lies, so the finder is installed now and opens the archive on the first
# import that asks for it, once sys._vandrel_pyz ("path?offset") is set.
# Modules appear as files under the application home (sys._JOVPASS): their
# __file__ and the file names in their tracebacks say where the source would
# be, and a package's __path__ is its directory there, so the data files and
# extension modules copied or extracted beside it are found as usual.
#
# Only the standard library of the embeddable distribution is used.
import _thread
import marshal
import struct
import sys
import zlib
from importlib import machinery

_MAGIC = b"VDLPYZ\x00\x01"
_HEADER = struct.Struct(">8sII")   # magic, entry count, table length
_RECORD_HEAD = struct.Struct(">BH")  # kind, name length
_RECORD_DATA = struct.Struct(">II")  # data offset, data length (from the PYZ's start)
_PLAIN, _PACKAGE, _NAMESPACE = 0, 1, 2


class _Pyz:
    """The table of one PYZ archive and the file it is read from."""

    def __init__(self, location):
        path, _, position = location.rpartition("?")
        self.path = path
        self.start = int(position)
        self.lock = _thread.allocate_lock()
        self.file = open(path, "rb")
        magic, count, table_length = _HEADER.unpack(self.read(0, _HEADER.size))
        if magic != _MAGIC:
            raise ImportError("no PYZ archive at %s" % location)
        self.entries = self._parse(self.read(_HEADER.size, table_length), count)

    @staticmethod
    def _parse(table, count):
        entries = {}
        position = 0
        for _ in range(count):
            kind, name_length = _RECORD_HEAD.unpack_from(table, position)
            position += _RECORD_HEAD.size
            name = table[position:position + name_length].decode("utf-8")
            position += name_length
            offset, length = _RECORD_DATA.unpack_from(table, position)
            position += _RECORD_DATA.size
            entries[name] = (kind, offset, length)
        return entries

    def read(self, offset, length):
        # One open file for every import, which may come from any thread.
        with self.lock:
            self.file.seek(self.start + offset)
            data = self.file.read(length)
        if len(data) != length:
            raise ImportError("the PYZ archive in %s is cut short" % self.path)
        return data

    def code(self, name):
        kind, offset, length = self.entries[name]
        return marshal.loads(zlib.decompress(self.read(offset, length)))


def _relocated(code, file_name):
    """The code object with every nested code object naming `file_name`."""
    consts = tuple(_relocated(c, file_name) if isinstance(c, type(code)) else c for c in code.co_consts)
    return code.replace(co_filename=file_name, co_consts=consts)


class _HomeResources:
    """importlib.resources for a package: its data files in the home."""

    def __init__(self, directory):
        self.directory = directory

    def _path(self, resource):
        return self.directory + "\\" + resource

    def open_resource(self, resource):
        return open(self._path(resource), "rb")

    def resource_path(self, resource):
        import os
        path = self._path(resource)
        if not os.path.isfile(path):
            raise FileNotFoundError(path)
        return path

    def is_resource(self, name):
        import os
        return os.path.isfile(self._path(name))

    def contents(self):
        import os
        try:
            return iter(os.listdir(self.directory))
        except OSError:
            return iter(())


class _PyzLoader:
    def __init__(self, pyz, kind, origin, directory):
        self.pyz = pyz
        self.kind = kind
        self.origin = origin
        self.directory = directory

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        exec(self.get_code(module.__spec__.name), module.__dict__)

    def get_code(self, fullname):
        if self.kind == _NAMESPACE:
            return compile("", "<namespace %s>" % fullname, "exec")
        return _relocated(self.pyz.code(fullname), self.origin)

    def get_source(self, fullname):
        return None

    def is_package(self, fullname):
        return self.kind != _PLAIN

    def get_filename(self, fullname):
        return self.origin

    def get_data(self, path):
        with open(path, "rb") as f:
            return f.read()

    def get_resource_reader(self, fullname):
        return _HomeResources(self.directory) if self.kind == _PACKAGE else None


class VandrelPyzFinder:
    """Finds the modules of the PYZ archive named by sys._vandrel_pyz."""

    pyz = None

    @classmethod
    def _archive(cls):
        if cls.pyz is None:
            location = getattr(sys, "_vandrel_pyz", None)
            if location is None:
                return None
            cls.pyz = _Pyz(location)
        return cls.pyz

    @classmethod
    def find_spec(cls, fullname, path=None, target=None):
        pyz = cls._archive()
        entry = pyz.entries.get(fullname) if pyz is not None else None
        if entry is None:
            return None
        kind = entry[0]
        where = sys._JOVPASS + "\\" + fullname.replace(".", "\\")
        origin = {_PLAIN: where + ".py", _PACKAGE: where + "\\__init__.py", _NAMESPACE: None}[kind]
        loader = _PyzLoader(pyz, kind, origin, where)
        spec = machinery.ModuleSpec(fullname, loader, origin=origin, is_package=kind != _PLAIN)
        spec.has_location = origin is not None
        if kind != _PLAIN:
            spec.submodule_search_locations = [where]
        return spec

    @classmethod
    def invalidate_caches(cls):
        pass


def _install():
    # Before the path-based finder, so that the application's modules win
    # over any of the same name in the standard library zip.
    for index, finder in enumerate(sys.meta_path):
        if finder is machinery.PathFinder:
            sys.meta_path.insert(index, VandrelPyzFinder)
            return
    sys.meta_path.append(VandrelPyzFinder)


_install()
