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
# What a module run from a file offers, this offers too: its source (when
# packed) through get_source and linecache, so that tracebacks, inspect and
# warnings show their lines; its directory's modules through pkgutil (a path
# hook for the home and every directory below it lists the archive's modules
# beside the real files there); its .py files as data through get_data and
# importlib.resources.
#
# Only the standard library of the embeddable distribution is used, and only
# modules that the interpreter has loaded before its first import anyway.
import _thread
import marshal
import struct
import sys
import zlib
from importlib import machinery

_MAGIC = b"VDLPYZ\x00\x02"
_HEADER = struct.Struct(">8sII")      # magic, entry count, table length
_RECORD_HEAD = struct.Struct(">BH")   # kind, name length
_RECORD_DATA = struct.Struct(">IIII")  # code offset and length, source offset and length
_PLAIN, _PACKAGE, _NAMESPACE, _SCRIPT = 0, 1, 2, 3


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
        self.entries, self.scripts = self._parse(self.read(_HEADER.size, table_length), count)
        self._children = None

    @staticmethod
    def _parse(table, count):
        entries, scripts = {}, {}
        position = 0
        for _ in range(count):
            kind, name_length = _RECORD_HEAD.unpack_from(table, position)
            position += _RECORD_HEAD.size
            name = table[position:position + name_length].decode("utf-8")
            position += name_length
            code_offset, code_length, source_offset, source_length = _RECORD_DATA.unpack_from(table, position)
            position += _RECORD_DATA.size
            record = (kind, code_offset, code_length, source_offset, source_length)
            (scripts if kind == _SCRIPT else entries)[name] = record
        return entries, scripts

    def read(self, offset, length):
        # One open file for every import, which may come from any thread.
        with self.lock:
            self.file.seek(self.start + offset)
            data = self.file.read(length)
        if len(data) != length:
            raise ImportError("the PYZ archive in %s is cut short" % self.path)
        return data

    def code(self, name):
        _, offset, length, _, _ = self.entries[name]
        return marshal.loads(zlib.decompress(self.read(offset, length)))

    def _source(self, record):
        if record is None or record[4] == 0:
            return None
        return zlib.decompress(self.read(record[3], record[4]))

    def source(self, name):
        """The module's source file as bytes, or None when it was not packed."""
        return self._source(self.entries.get(name))

    def has_source(self, name):
        record = self.entries.get(name)
        return record is not None and record[4] != 0

    def script_source(self, name):
        """The source of the entry script `name` (main for main.py), or None."""
        return self._source(self.scripts.get(name))

    def children(self, package):
        """(name, is_package) of the modules directly in `package` ("" for the
        top level), as pkgutil lists them: namespace directories are no
        packages to it."""
        if self._children is None:
            index = {}
            for name, record in self.entries.items():
                parent, _, child = name.rpartition(".")
                if record[0] != _NAMESPACE:
                    index.setdefault(parent, []).append((child, record[0] == _PACKAGE))
            self._children = index
        return self._children.get(package, [])


def _relocated(code, file_name):
    """The code object with every nested code object naming `file_name`."""
    consts = tuple(_relocated(c, file_name) if isinstance(c, type(code)) else c for c in code.co_consts)
    return code.replace(co_filename=file_name, co_consts=consts)


def _decoded(source):
    # As the path-based loaders do: the encoding declaration, universal newlines.
    from importlib.util import decode_source
    return decode_source(source)


# ---- Source lines for linecache ----------------------------------------------
#
# traceback and inspect hand linecache a module's globals, whose __loader__
# gives the source. warnings asks by file name alone, so every module run
# from the archive is also entered in linecache's cache as a lazy entry. The
# cache is made when linecache is first imported, which this module does not
# do itself (it costs tens of milliseconds at start-up): until then the
# entries wait, and the import of linecache enters them.

_pending_sources = {}  # file name -> function giving the decoded source


def register_source(file_name, get_source):
    """Lets linecache find the lines of `file_name` through `get_source()`."""
    linecache = sys.modules.get("linecache")
    if linecache is not None and hasattr(linecache, "cache"):
        linecache.cache.setdefault(file_name, (get_source,))
    else:
        _pending_sources[file_name] = get_source


def _enter_pending_sources(linecache):
    for file_name, get_source in _pending_sources.items():
        linecache.cache.setdefault(file_name, (get_source,))
    _pending_sources.clear()


# ---- Modules that learn of the archive when they are imported ---------------
#
# linecache (the waiting source entries, above) and pkg_resources (its finder
# and provider for the home and the archive, below) are imported by the
# application, if at all: each is loaded by its own loader as usual, and then
# told about the archive before the import returns.

class _ThenSettle:
    """Loads a module with its own loader, then calls `settle(module)`.
    Afterwards the module names its own loader, as if this was never there."""

    def __init__(self, spec, settle):
        self.spec = spec
        self.loader = spec.loader
        self.settle = settle

    def _settled(self, module):
        module.__loader__ = self.spec.loader = self.loader
        self.settle(module)
        return module


class _ThenSettleExec(_ThenSettle):
    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        self.loader.exec_module(module)
        self._settled(module)


class _ThenSettleLegacy(_ThenSettle):
    def load_module(self, fullname):
        return self._settled(self.loader.load_module(fullname))


def _then_settle(spec, settle):
    if spec is not None and spec.loader is not None:
        wrapper = _ThenSettleExec if hasattr(spec.loader, "exec_module") else _ThenSettleLegacy
        spec.loader = wrapper(spec, settle)
    return spec


def _settling(fullname):
    """What to tell the module `fullname` once it is loaded, or None."""
    if fullname == "linecache":
        return _enter_pending_sources if _pending_sources else None
    if fullname == "pkg_resources":
        return _settle_pkg_resources
    return None


# ---- Loading -----------------------------------------------------------------

class _HomeResources:
    """importlib.resources for a package: its data files in the home, and the
    sources of its modules as their .py files."""

    def __init__(self, pyz, package, directory):
        self.pyz = pyz
        self.package = package
        self.directory = directory

    def _path(self, resource):
        return self.directory + "\\" + resource

    def _module_source(self, resource):
        if not self._is_module_file(resource):
            return None
        name = resource[:-3]
        return self.pyz.source(self.package if name == "__init__" else self.package + "." + name)

    def open_resource(self, resource):
        try:
            return open(self._path(resource), "rb")
        except OSError:
            source = self._module_source(resource)
            if source is None:
                raise
        import io
        return io.BytesIO(source)

    def resource_path(self, resource):
        import os
        path = self._path(resource)
        if not os.path.isfile(path):
            raise FileNotFoundError(path)
        return path

    def _is_module_file(self, resource):
        if not resource.endswith(".py"):
            return False
        name = resource[:-3]
        if name == "__init__":
            return self.pyz.has_source(self.package)
        entry = self.pyz.entries.get(self.package + "." + name)
        return entry is not None and entry[0] == _PLAIN and entry[4] != 0

    def is_resource(self, name):
        import os
        return os.path.isfile(self._path(name)) or self._is_module_file(name)

    def contents(self):
        return iter(sorted(_package_listing(self.pyz, self.package, self.directory)))

    def files(self):
        import pathlib
        return pathlib.Path(self.directory)


def _package_listing(pyz, package, directory):
    """The names in a package's directory as installed: its files in the
    home, and the archive's subpackages and modules of the package (those
    whose sources travel, as .py files)."""
    import os
    try:
        names = set(os.listdir(directory))
    except OSError:
        names = set()
    for child, is_package in pyz.children(package):
        if is_package or pyz.has_source(package + "." + child):
            names.add(child if is_package else child + ".py")
    if pyz.has_source(package):
        names.add("__init__.py")
    return names


class _PyzLoader:
    def __init__(self, pyz, kind, origin, directory):
        self.pyz = pyz
        self.kind = kind
        self.origin = origin
        self.directory = directory

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        name = module.__spec__.name
        code = self.get_code(name)
        if self.kind != _NAMESPACE and self.pyz.has_source(name):
            register_source(self.origin, lambda: self.get_source(name))
        exec(code, module.__dict__)

    def get_code(self, fullname):
        if self.kind == _NAMESPACE:
            return compile("", "<namespace %s>" % fullname, "exec")
        return _relocated(self.pyz.code(fullname), self.origin)

    def get_source(self, fullname):
        source = self.pyz.source(fullname) if self.kind != _NAMESPACE else None
        return None if source is None else _decoded(source)

    def is_package(self, fullname):
        return self.kind != _PLAIN

    def get_filename(self, fullname):
        return self.origin

    def get_data(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            source = _source_by_path(self.pyz, path)
            if source is None:
                raise
            return source

    def get_resource_reader(self, fullname):
        return _HomeResources(self.pyz, fullname, self.directory) if self.kind == _PACKAGE else None


def _package_of_directory(path):
    """The dotted package name that a directory in the home stands for ("" for
    the home itself), or None for a directory outside it."""
    import os
    home = getattr(sys, "_JOVPASS", None)
    if home is None or not isinstance(path, str) or not path:
        return None
    path = os.path.normpath(path)
    home = os.path.normpath(home).rstrip("\\")
    if os.path.normcase(path) == os.path.normcase(home):
        return ""
    if not os.path.normcase(path).startswith(os.path.normcase(home) + "\\"):
        return None
    # The names below the home as the path spells them, as the archive does.
    return path[len(home) + 1:].replace("\\", ".")


def _source_by_path(pyz, path):
    """The source of the archive's module whose file `path` would be."""
    import os
    directory, file_name = os.path.split(path)
    package = _package_of_directory(directory)
    if package is None or not file_name.endswith(".py"):
        return None
    stem = file_name[:-3]
    name = package if stem == "__init__" else (package + "." if package else "") + stem
    entry = pyz.entries.get(name)
    if entry is None or (stem == "__init__") != (entry[0] == _PACKAGE):
        return None
    return pyz.source(name)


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
        settle = _settling(fullname)
        if settle is None:
            return cls._archive_spec(fullname)
        spec = cls._archive_spec(fullname) or machinery.PathFinder.find_spec(fullname, path, target)
        return _then_settle(spec, settle)

    @classmethod
    def _archive_spec(cls, fullname):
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


# ---- pkgutil -------------------------------------------------------------------

class VandrelHomeDirectory:
    """The path entry finder of the home and every directory below it: it
    finds the real files there as the file finder does, and pkgutil lists
    through it the archive's modules of that directory beside those files."""

    def __init__(self, path, files):
        self.path = path
        self.files = files  # the file finder of the directory, None when it does not exist

    def find_spec(self, fullname, target=None):
        return self.files.find_spec(fullname, target) if self.files is not None else None

    def invalidate_caches(self):
        if self.files is not None:
            self.files.invalidate_caches()

    def iter_modules(self, prefix=""):
        listed = {}
        pyz = VandrelPyzFinder._archive()
        package = _package_of_directory(self.path)
        if pyz is not None and package is not None:
            listed.update(pyz.children(package))
        if self.files is not None:
            import pkgutil
            for name, is_package in pkgutil.iter_importer_modules(self.files, ""):
                listed.setdefault(name, is_package)
        for name in sorted(listed):
            yield prefix + name, listed[name]


def _is_archive_package(name):
    pyz = VandrelPyzFinder._archive()
    entry = pyz.entries.get(name) if pyz is not None else None
    return entry is not None and entry[0] in (_PACKAGE, _NAMESPACE)


def _home_path_hook(file_finder_hook):
    def hook(path):
        # A directory of the home, or a package of the archive that has none:
        # not a zip file there, nor a directory inside one.
        import os
        package = _package_of_directory(path)
        if package is None or not (os.path.isdir(path) or _is_archive_package(package)):
            raise ImportError("not a directory of the application home")
        try:
            files = file_finder_hook(path)
        except ImportError:
            files = None
        return VandrelHomeDirectory(path, files)
    return hook


# ---- pkg_resources ---------------------------------------------------------------
#
# pkg_resources finds distributions through a finder registered for the type
# of each sys.path entry's importer, and a package's resources through a
# provider registered for the type of its loader. Ours are registered when
# pkg_resources is imported; its master working set was made during that
# import, before, so the distributions of the home's directories join it then.

def _settle_pkg_resources(pkg_resources):
    try:
        pkg_resources.register_finder(VandrelHomeDirectory, _find_home_distributions(pkg_resources))
        pkg_resources.register_namespace_handler(VandrelHomeDirectory, pkg_resources.file_ns_handler)
        pkg_resources.register_loader_type(_PyzLoader, _pyz_provider(pkg_resources))
        working_set = pkg_resources.working_set
    except AttributeError:
        return  # not the pkg_resources of setuptools
    for entry in list(working_set.entries):
        if isinstance(sys.path_importer_cache.get(entry), VandrelHomeDirectory):
            for distribution in pkg_resources.find_distributions(entry, True):
                working_set.add(distribution, entry, False)


def _find_home_distributions(pkg_resources):
    def find(importer, path_item, only=False):
        # The directory's own files: the distributions' metadata lies there.
        return pkg_resources.find_on_path(importer, path_item, only)
    return find


def _pyz_provider(pkg_resources):
    import io
    import os

    class VandrelPyzProvider(pkg_resources.DefaultProvider):
        """A package of the archive: its files in the home, and its
        modules' sources and subpackages as if they lay there too."""

        def _archive_package(self, path):
            package = _package_of_directory(path)
            return package if package and _is_archive_package(package) else None

        def _source(self, path):
            return _source_by_path(self.loader.pyz, path)

        def _has(self, path):
            return os.path.exists(path) or self._archive_package(path) is not None or self._source(path) is not None

        def _isdir(self, path):
            return os.path.isdir(path) or self._archive_package(path) is not None

        def _listdir(self, path):
            package = self._archive_package(path)
            if package is None:
                return os.listdir(path)
            return sorted(_package_listing(self.loader.pyz, package, path))

        def _get(self, path):
            try:
                return super()._get(path)
            except OSError:
                source = self._source(path)
                if source is None:
                    raise
                return source

        def get_resource_stream(self, manager, resource_name):
            return io.BytesIO(self._get(self._fn(self.module_path, resource_name)))

    return VandrelPyzProvider


def _install():
    # Before the path-based finder, so that the application's modules win
    # over any of the same name in the standard library zip.
    for index, finder in enumerate(sys.meta_path):
        if finder is machinery.PathFinder:
            sys.meta_path.insert(index, VandrelPyzFinder)
            break
    else:
        sys.meta_path.append(VandrelPyzFinder)
    # The file finder's hook is the last one; directories in the home go
    # through it inside ours.
    if sys.path_hooks:
        sys.path_hooks.insert(0, _home_path_hook(sys.path_hooks[-1]))
        for path in list(sys.path_importer_cache):
            if _package_of_directory(path) is not None:
                del sys.path_importer_cache[path]


_install()
