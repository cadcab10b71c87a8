# Finds what a project imports, for vandrel-pack: its own modules and entry
# scripts are read for every import, relative import and
# importlib.import_module("literal") / __import__("literal") at any depth, and
# so is everything they reach, transitively. It runs on the interpreter that
# will run the application, so that its built-in modules, its standard library
# and its extension modules are the ones the application will meet.
#
# usage: python vdl_analyse.py [--progress] REQUEST ANSWER
# REQUEST: UTF-8 lines of tab-separated fields:
#   stdlib  ZIP                  the standard library zip (.pyc files)
#   runtime DIR                  the distribution's directory (its *.pyd)
#   path    DIR                  a directory to import from, in order
#   source  I DIR                a directory that path I's .pth files or
#                                *.egg-link name (an editable install): its
#                                modules count as path I's
#   mapped  I NAME FILE          the top-level module NAME of path I lies at
#                                FILE (an editable install's finder)
#   distribution NAME            a distribution to take in whole (--include-distribution)
#   group   NAME                 every distribution offering entry points in NAME
#   module  NAME FILE PACKAGE LABEL  a module of the project (PACKAGE 1 for
#                                __init__; LABEL: the name messages give it)
#   script  FILE LABEL           an entry script of the project
#   support FILE                 code of the packer's own that runs too: its
#                                imports inside functions count once their
#                                top-level module is reached otherwise
#   needed  NAME                 a standard module the launcher imports by name
#   include NAME                 a module to take in whatever the analysis sees
#   exclude NAME                 a module (and what is below it) to leave out
#   text    FILE LENGTH          FILE's bytes are the next LENGTH bytes of the
#                                sources bundle (in the order of these lines):
#                                read from there, not from FILE
#   sources BUNDLE               the bundle of those bytes back to back, one file
#                                opened instead of one per module (every file
#                                opened under Wine costs milliseconds)
#   trimmed ZIP                  writes the standard library's modules that
#                                are reached, and the interpreter's start-up
#                                set, to ZIP (a copy of the stdlib zip's members)
# ANSWER receives lines of tab-separated fields:
#   take       R ENTRY           an entry (file or directory) directly in root R to pack:
#                                the paths are the roots 0..N-1, the sources and
#                                mapped modules follow in request order
#   plugin     NAME GROUP        a distribution taken in for its entry points in GROUP
#   nodistribution NAME          a --include-distribution found in no path
#   extension  NAME              an extension module of the distribution reached
#   count      ORIGIN N          modules reached: ORIGIN is project, stdlib or I
#   unused     I NAME            a top-level module of path I that is not reached
#   unresolved NAME LABEL LINE   a module the project imports that is found nowhere
#   missing    NAME              an include that is found nowhere
#   stdlibout  N NAME...         with `trimmed`: how many standard modules were
#                                left out of ZIP, and the first of their names
# Only imports of the project's own code are reported when unresolved, and not
# those inside a try that catches ImportError: those are optional by design.
import sys

# What the interpreter imported before this script's first statement: the
# start-up set that a packed application's interpreter needs from the
# standard library before any importer of ours exists.
STARTUP_MODULES = sorted(sys.modules)

import ast
import dis
import marshal
import os
import struct
import time
import zipfile

IMPORT_CATCHERS = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"}
METADATA_SUFFIXES = (".dist-info", ".egg-info")
# Names a RECORD may list beside a distribution's modules that are no part of
# what it imports: caches, a wheel's .data folder (spread elsewhere on
# install), path files and editable-install links (read as sources instead).
RECORD_SKIPPED_SUFFIXES = (".data", ".pth", ".egg-link", ".pyc")


def is_identifier(text):
    return text.isidentifier()


def parent_names(name):
    parts = name.split(".")
    return [".".join(parts[:i]) for i in range(1, len(parts) + 1)]


def resolve_relative(module, is_package, level, name):
    """The absolute name of a relative import in `module`; None beyond the top."""
    if level == 0:
        return name
    base = module if is_package else module.rpartition(".")[0]
    for _ in range(level - 1):
        if not base:
            return None
        base = base.rpartition(".")[0]
    if not base:
        return None
    return base + "." + name if name else base


# ---- Imports in source and in byte code ----------------------------------

class SourceImports(ast.NodeVisitor):
    """Collects (name, level, fromlist, line, guarded) from a module's tree.
    Not `lazy_too`: only what runs when the module is imported. A module
    other than an entry script is not read in its main block (a self-test)."""

    def __init__(self, lazy_too, script):
        self.found = []
        self.guard = 0
        self.lazy_too = lazy_too
        self.script = script

    def visit_FunctionDef(self, node):
        if self.lazy_too:
            self.generic_visit(node)

    visit_AsyncFunctionDef = visit_FunctionDef
    visit_Lambda = visit_FunctionDef

    def visit_If(self, node):
        if self.script or not is_main_test_source(node.test):
            self.generic_visit(node)
            return
        for statement in node.orelse:
            self.visit(statement)

    def visit_Try(self, node):
        catches = any(catches_import_error(handler.type) for handler in node.handlers)
        self.guard += catches
        for statement in node.body:
            self.visit(statement)
        self.guard -= catches
        for part in node.handlers + node.orelse + node.finalbody:
            self.visit(part)

    def visit_Import(self, node):
        for alias in node.names:
            self.found.append((alias.name, 0, (), node.lineno, self.guard > 0))

    def visit_ImportFrom(self, node):
        names = tuple(alias.name for alias in node.names)
        self.found.append((node.module or "", node.level, names, node.lineno, self.guard > 0))

    def visit_Call(self, node):
        function = node.func
        called = function.attr if isinstance(function, ast.Attribute) else getattr(function, "id", None)
        if called in ("import_module", "__import__") and node.args:
            name = literal_text(node.args[0])
            if name is not None:
                level = len(name) - len(name.lstrip("."))
                if level == 0 or (called == "import_module" and relative_anchor(node)):
                    self.found.append((name[level:], level, (), node.lineno, self.guard > 0))
        self.generic_visit(node)


def is_main_test_source(test):
    return (isinstance(test, ast.Compare) and isinstance(test.left, ast.Name) and test.left.id == "__name__" and
            len(test.comparators) == 1 and literal_text(test.comparators[0]) == "__main__")


def catches_import_error(handler_type):
    if handler_type is None:
        return True
    names = handler_type.elts if isinstance(handler_type, ast.Tuple) else [handler_type]
    return any(getattr(name, "id", getattr(name, "attr", None)) in IMPORT_CATCHERS for name in names)


def literal_text(node):
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return node.value
    if isinstance(node, ast.Str):
        return node.s
    return None


def relative_anchor(call):
    """import_module(".x", __package__ or __name__): relative to the module itself."""
    anchors = call.args[1:2] + [k.value for k in call.keywords if k.arg == "package"]
    return any(getattr(a, "id", None) in ("__package__", "__name__") for a in anchors)


def source_imports(data, label, lazy_too=True, script=False):
    try:
        tree = ast.parse(data, label)
    except (SyntaxError, ValueError):
        return []  # the compiler reports it for the project's own files
    collector = SourceImports(lazy_too, script)
    collector.visit(tree)
    return collector.found


def code_imports(code, found, package_top, module_level=True, lazy_too=False):
    """IMPORT_NAME with the level and fromlist loaded just before it, in the
    code that runs when the module is imported, and inside its functions only
    the imports of its own top-level package: the standard library imports
    lazily both its own parts that a feature needs (multiprocessing's pool)
    and other modules that only a self-test or a rare feature needs (doctest),
    and following the second kind would take in nearly all of it. The
    `if __name__ == "__main__":` block (a self-test) is passed over."""
    for name, level, fromlist, at_top in code_imports_all(code, module_level, []):
        if at_top or lazy_too or level > 0 or name.split(".")[0] == package_top:
            found.append((name, level, fromlist, 0, True))
    return found


def code_imports_all(code, module_level, found):
    """Every import in `code` and the code inside it, as (name, level,
    fromlist, at module level). The byte code is scanned as it lies (two bytes
    an instruction): most functions import nothing, and decoding every
    instruction of the standard library would take seconds."""
    ops, args = code.co_code[::2], code.co_code[1::2]
    k = ops.find(IMPORT_NAME)
    if k >= 0:
        skipped = main_test_blocks(code) if module_level else ()
        while k >= 0:
            fields = import_at(code, ops, args, k)
            if fields is not None and not any(a <= k < b for a, b in skipped):
                found.append(fields + (module_level,))
            k = ops.find(IMPORT_NAME, k + 1)
    for constant in code.co_consts:
        if hasattr(constant, "co_code"):
            code_imports_all(constant, False, found)
    return found


IMPORT_NAME = bytes([dis.opmap["IMPORT_NAME"]])
EXTENDED_ARG = dis.opmap["EXTENDED_ARG"]
LOAD_CONST = dis.opmap["LOAD_CONST"]
LOADS_OF_INT = {dis.opmap[name] for name in ("LOAD_CONST", "LOAD_SMALL_INT") if name in dis.opmap}


def before(ops, k):
    """The instruction before the one at `k`, past its EXTENDED_ARG prefixes; -1 at the start."""
    k -= 1
    while k >= 0 and ops[k] == EXTENDED_ARG:
        k -= 1
    return k


def argument(ops, args, k):
    value, shift = args[k], 8
    while k > 0 and ops[k - 1] == EXTENDED_ARG:
        k -= 1
        value |= args[k] << shift
        shift += 8
    return value


def import_at(code, ops, args, k):
    """(name, level, fromlist) of the IMPORT_NAME at `k` when a constant
    fromlist is loaded just before it (and an int level before that)."""
    fromlist_at = before(ops, k)
    if fromlist_at < 0 or ops[fromlist_at] != LOAD_CONST:
        return None
    level_at = before(ops, fromlist_at)
    level = code.co_consts[argument(ops, args, level_at)] if level_at >= 0 and ops[level_at] in LOADS_OF_INT \
        else 0
    if not isinstance(level, int):
        return None
    fromlist = code.co_consts[argument(ops, args, fromlist_at)]
    return code.co_names[argument(ops, args, k)], level, tuple(fromlist or ())


def main_test_blocks(code):
    """The [start, end) instruction ranges of the outer `if __name__ ==
    "__main__":` blocks, read with dis: few modules have one."""
    if "__name__" not in code.co_names or "__main__" not in code.co_consts:
        return []
    instructions = [i for i in dis.get_instructions(code) if i.opname != "EXTENDED_ARG"]
    blocks, skip_to = [], -1
    for k, instruction in enumerate(instructions):
        if instruction.offset < skip_to:
            continue
        if is_main_test(instructions, k):
            skip_to = instruction.argval
            blocks.append((instruction.offset // 2, skip_to // 2))
    return blocks


def is_main_test(instructions, k):
    """LOAD_NAME __name__, LOAD_CONST "__main__", COMPARE_OP, a jump when false."""
    if k < 3 or "JUMP" not in instructions[k].opname or "FALSE" not in instructions[k].opname:
        return False
    name, constant, compare = instructions[k - 3:k]
    return (name.opname == "LOAD_NAME" and name.argval == "__name__" and constant.opname == "LOAD_CONST" and
            constant.argval == "__main__" and compare.opname == "COMPARE_OP" and
            isinstance(instructions[k].argval, int))


# ---- Where modules are --------------------------------------------------------

class Places:
    def __init__(self, request):
        self.builtin = set(sys.builtin_module_names)
        self.project = {}          # name -> (file, is_package)
        self.scripts = []          # (file, label)
        self.support = []
        self.needed = []
        self.include, self.exclude = [], []
        self.trimmed = None        # where the trimmed standard library zip goes
        self.stdlib = {}           # name -> (member, is_package)
        self.stdlib_zip = None
        self.stdlib_data = {}      # member -> bytes read from the zip
        self.stdlib_codes = {}     # name -> its .pyc's code object
        self.extensions = set()    # the distribution's .pyd modules
        self.paths = []            # directories
        self.roots = []            # (path index, directory, mapped name or None): paths, then sources
        self.path_tops = {}        # top-level name -> (root index, [entries])
        self.metadata = {}         # (path index, top) -> [(root index, metadata entry)]
        self.extras = {}           # (root index, metadata entry) -> [other entries]
        self.distributions = []    # (root index, metadata entry, normalised name, tops)
        self.include_distributions, self.groups = [], []
        self.texts = {}            # file -> its bytes, from the sources bundle
        texts, bundle = [], None
        for fields in request:
            kind, values = fields[0], fields[1:]
            if kind == "module":
                label = values[3] if len(values) > 3 else values[1]
                self.project[values[0]] = (values[1], values[2] == "1", label)
            elif kind == "script":
                self.scripts.append((values[0], values[1]))
            elif kind == "support":
                self.support.append(values[0])
            elif kind == "needed":
                self.needed.append(values[0])
            elif kind == "include":
                self.include.append(values[0])
            elif kind == "exclude":
                self.exclude.append(values[0])
            elif kind == "trimmed":
                self.trimmed = values[0]
            elif kind == "stdlib":
                self.read_stdlib(values[0])
            elif kind == "runtime":
                self.read_runtime(values[0])
            elif kind == "path":
                self.paths.append(values[0])
                self.roots.append((len(self.paths) - 1, values[0], None))
            elif kind == "source":
                self.roots.append((int(values[0]), values[1], None))
            elif kind == "mapped":
                self.roots.append((int(values[0]), values[2], values[1]))
            elif kind == "distribution":
                self.include_distributions.append(values[0])
            elif kind == "group":
                self.groups.append(values[0])
            elif kind == "text":
                texts.append((values[0], int(values[1])))
            elif kind == "sources":
                bundle = values[0]
        if bundle is not None:
            self.read_texts(bundle, texts)
        for root, (index, path, mapped) in enumerate(self.roots):
            if mapped is None:
                self.read_path(root, path)
            elif mapped not in self.path_tops:
                self.path_tops[mapped] = (root, [os.path.basename(path)])

    def read_stdlib(self, zip_path):
        self.stdlib_zip = zipfile.ZipFile(zip_path)
        for member in self.stdlib_zip.namelist():
            stem, dot, suffix = member.rpartition(".")
            if suffix not in ("pyc", "py"):
                continue
            parts = stem.split("/")
            is_package = parts[-1] == "__init__" and len(parts) > 1
            if is_package:
                parts.pop()
            if all(is_identifier(p) for p in parts):
                self.stdlib.setdefault(".".join(parts), (member, is_package))

    def read_texts(self, bundle, texts):
        with open(bundle, "rb") as f:
            data = f.read()
        position = 0
        for path, length in texts:
            self.texts[path] = data[position:position + length]
            position += length

    def stdlib_read(self, member):
        """A member of the standard library zip, read from it once."""
        data = self.stdlib_data.get(member)
        if data is None:
            data = self.stdlib_data[member] = self.stdlib_zip.read(member)
        return data

    def stdlib_code(self, name):
        """The code object of a standard module's .pyc, loaded once."""
        code = self.stdlib_codes.get(name)
        if code is None:
            code = self.stdlib_codes[name] = marshal.loads(self.stdlib_read(self.stdlib[name][0])[16:])
        return code

    def read_runtime(self, directory):
        for entry in os.listdir(directory):
            if entry.lower().endswith(".pyd"):
                self.extensions.add(entry[:-4].split(".")[0])

    def read_path(self, root, path):
        try:
            entries = sorted(os.listdir(path))
        except OSError:
            return
        for entry in entries:
            full = os.path.join(path, entry)
            if entry.endswith(METADATA_SUFFIXES):
                self.read_metadata(root, path, entry)
                continue
            top = module_top_of(entry, os.path.isdir(full))
            if top is None:
                continue
            known = self.path_tops.get(top)
            if known is None:
                self.path_tops[top] = (root, [entry])
            elif known[0] == root:
                known[1].append(entry)

    def read_metadata(self, root, path, entry):
        """Which top-level names a distribution's metadata belongs to: its
        top_level.txt, the first parts of its RECORD's lines, else its name.
        RECORD lines that name nothing there (a file deleted by hand, a folder
        a packaging tool left out), lead out of the directory or name a cache
        are passed over."""
        full = os.path.join(path, entry)
        index = self.roots[root][0]
        tops, others = set(), set()
        if os.path.isdir(full):
            tops.update(read_lines(os.path.join(full, "top_level.txt")))
            for line in read_lines(os.path.join(full, "RECORD")):
                named = line.split(",")[0].replace("\\", "/")
                first = named.split("/")[0]
                if first in ("", ".", "..", entry, "__pycache__") or first.endswith(METADATA_SUFFIXES) or \
                        first.endswith(RECORD_SKIPPED_SUFFIXES) or ":" in first:
                    continue
                top = module_top_of(first, "/" in named)
                if top is not None:
                    tops.add(top)
                elif os.path.lexists(os.path.join(path, first)):
                    others.add(first)
        name = distribution_name(entry)
        if not tops:
            tops.add(normalised(name))
        for top in tops:
            self.metadata.setdefault((index, top), []).append((root, entry))
        self.extras[(root, entry)] = sorted(others)
        self.distributions.append((root, entry, normalised(name), sorted(tops)))


def module_top_of(entry, is_dir):
    if is_dir:
        return entry if is_identifier(entry) and entry != "__pycache__" else None
    for suffix in (".py", ".pyd", ".so"):
        if entry.endswith(suffix):
            name = entry[: -len(suffix)].split(".")[0]
            return name if is_identifier(name) else None
    return None


def distribution_name(entry):
    """'Jinja2' of Jinja2-3.1.2.egg-info, 'eta' of eta.egg-info (a development install's)."""
    for suffix in METADATA_SUFFIXES:
        if entry.endswith(suffix):
            entry = entry[:-len(suffix)]
    return entry.split("-")[0]


def normalised(name):
    return name.lower().replace("-", "_").replace(".", "_")


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]
    except OSError:
        return []


# ---- The walk -----------------------------------------------------------------

class Analysis:
    def __init__(self, places, progress):
        self.places = places
        self.progress = progress
        self.shown = 0.0
        self.queue = []        # (module name or None, is_package, file/member, origin, label)
        self.seen = set()
        self.absent = set()
        # Directories on the way to a project module are namespace packages.
        self.project_packages = {parent for n in places.project for parent in parent_names(n)}
        self.project_tops = {n.split(".")[0] for n in places.project}
        self.counts = {}
        self.extensions = set()
        self.tops_taken = set()
        self.unresolved = []
        self.missing = []
        self.distributions_taken = []  # (root index, metadata entry)
        self.plugins = []              # (distribution, group)
        self.missing_distributions = []
        self.stdlib_reached = set()
        self.deferred = []             # (name, fromlist): the packer's code's imports in its functions

    def excluded(self, name):
        return any(name == e or name.startswith(e + ".") for e in self.places.exclude)

    def run(self):
        p = self.places
        for name, (path, is_package, label) in sorted(p.project.items()):
            self.seen.add(name)
            self.queue.append((name, is_package, path, "project", label))
        for path, label in p.scripts:
            self.queue.append(("__main__", False, path, "project", label))
        for path in p.support:
            self.queue.append(("__main__", False, path, "support", path))
        # Codecs are imported by name when first looked up.
        for name in sorted(p.stdlib):
            if name.startswith("encodings."):
                self.reach(name, None, 0, True)
        for name in STARTUP_MODULES + p.needed:
            if name in p.stdlib:
                self.reach(name, None, 0, True)
        for name in p.include:
            if not self.reach(name, None, 0, True):
                self.missing.append(name)
        self.take_distributions()
        done = self.drain(0)
        while self.deferred_reach():
            done = self.drain(done)
        if self.progress:
            self.shown = 0.0
            self.show(done)
            sys.stderr.write("\n")

    def drain(self, done):
        while self.queue:
            self.read_module(*self.queue.pop())
            done += 1
            self.show(done)
        return done

    def deferred_reach(self):
        """The packer's code imports some modules in its functions only
        when the application uses them (multiprocessing's spawn in a spawned
        child, pkgutil for iter_modules): those count once their top-level
        module is reached; True when that queued something."""
        ready = [d for d in self.deferred if d[0].split(".")[0] in self.seen]
        self.deferred = [d for d in self.deferred if d not in ready]
        for name, fromlist in ready:
            if self.reach(name, None, 0, True):
                for item in fromlist:
                    if item != "*":
                        self.reach(name + "." + item, None, 0, True)
        return bool(self.queue)

    def show(self, done):
        if self.progress and time.monotonic() - self.shown >= 0.2:
            sys.stderr.write("\rvandrel-pack: analysing imports: %d modules read" % done)
            sys.stderr.flush()
            self.shown = time.monotonic()

    def read_module(self, name, is_package, where, origin, label):
        if origin == "stdlib":
            found = code_imports(self.places.stdlib_code(name), [], name.split(".")[0]) \
                if where.endswith(".pyc") else source_imports(self.places.stdlib_read(where), where)
        else:
            data = self.places.texts.get(where)
            if data is None:
                try:
                    with open(where, "rb") as f:
                        data = f.read()
                except OSError:
                    return
            found = source_imports(data, label, origin != "support", name == "__main__")
            if origin == "support":
                eager = {(t, l, f) for t, l, f, _, _ in found}
                for target, level, fromlist, _, _ in source_imports(data, label):
                    if level == 0 and (target, level, fromlist) not in eager:
                        self.deferred.append((target, fromlist))
        if origin != "support":
            self.counts[origin] = self.counts.get(origin, 0) + 1
        quiet = origin not in ("project",)
        for target, level, fromlist, line, guarded in found:
            absolute = resolve_relative(name, is_package, level, target)
            if absolute is None or absolute == "__main__":
                continue
            if not absolute:
                continue
            if self.reach(absolute, label, line, quiet or guarded) and fromlist:
                for item in fromlist:
                    if item != "*":
                        self.reach(absolute + "." + item, label, line, True)

    def reach(self, name, label, line, quiet):
        """Takes in `name` and its parents; False when it is found nowhere."""
        if self.excluded(name):
            return True
        for part in parent_names(name):
            if part in self.seen:
                continue
            found = part not in self.absent and self.reach_one(part)
            if not found:
                self.absent.add(part)
                if not quiet and label is not None:
                    self.unresolved.append((name, label, line))
                return False
            self.seen.add(part)
        return True

    def reach_one(self, name):
        """Whether `name` is a module; what it needs is queued or noted."""
        p = self.places
        top = name.split(".")[0]
        if top in p.builtin:
            return name == top
        if name in self.project_packages:
            return True
        if top in self.project_tops:
            return False
        if name in p.stdlib:
            member, is_package = p.stdlib[name]
            self.stdlib_reached.add(name)
            self.queue.append((name, is_package, member, "stdlib", member))
            return True
        if top in p.stdlib:
            # Below a plain module a name is set up at run time (os.path).
            parent = p.stdlib.get(name.rpartition(".")[0])
            return parent is not None and not parent[1]
        if top in p.extensions:
            self.extensions.add(top)
            return name == top
        if top in p.path_tops:
            # A library goes in whole; names below it may be made at run time.
            self.take_top(top)
            return True
        return False

    def take_top(self, top):
        """A top-level module of a path goes in whole: every module in it is read."""
        if top in self.tops_taken:
            return
        self.tops_taken.add(top)
        root, entries = self.places.path_tops[top]
        index, directory, mapped = self.places.roots[root]
        for entry in entries:
            full = directory if mapped is not None else os.path.join(directory, entry)
            if entry.endswith(".py"):
                self.queue.append((top, False, full, index, full))
            elif os.path.isdir(full):
                for module, is_package, path in modules_below(full, top):
                    self.queue.append((module, is_package, path, index, path))


    def take_distributions(self):
        """--include-distribution and --entry-point-group: a distribution goes
        in with all its top-level modules and the modules its entry points
        name, whether or not the application imports them."""
        p = self.places
        wanted = {normalised(name): name for name in p.include_distributions}
        for root, entry, name, tops in p.distributions:
            groups = entry_points_of(os.path.join(p.roots[root][1], entry))
            offered = [g for g in p.groups if g in groups]
            if name not in wanted and not offered:
                continue
            wanted.pop(name, None)
            self.distributions_taken.append((root, entry))
            for group in offered:
                self.plugins.append((distribution_name(entry), group))
            targets = list(tops) + [m for g in groups.values() for m in g]
            for target in targets:
                if target.split(".")[0] in p.path_tops:
                    self.reach(target, None, 0, True)
        self.missing_distributions.extend(sorted(wanted.values()))


def entry_points_of(metadata_dir):
    """{group: [module names]} from a distribution's entry_points.txt."""
    groups, group = {}, None
    for line in read_lines(os.path.join(metadata_dir, "entry_points.txt")):
        if line.startswith("[") and line.endswith("]"):
            group = groups.setdefault(line[1:-1].strip(), [])
        elif group is not None and "=" in line:
            module = line.split("=", 1)[1].split(":")[0].split("[")[0].strip()
            if module:
                group.append(module)
    return groups


def modules_below(directory, prefix):
    for parent, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if is_identifier(d))
        relative = os.path.relpath(parent, directory)
        package = prefix if relative == "." else prefix + "." + relative.replace(os.sep, ".")
        for file in sorted(files):
            if not file.endswith(".py"):
                continue
            stem = file[:-3]
            if stem == "__init__":
                yield package, True, os.path.join(parent, file)
            elif is_identifier(stem):
                yield package + "." + stem, False, os.path.join(parent, file)


def stdlib_lazy_closure(places, analysis):
    """The reached standard modules with every standard module they import
    inside their functions too, transitively: the standard library imports
    some modules only when a feature is used (os.popen imports subprocess,
    shutil.make_archive zipfile), and a packed application must find them as
    python.exe does. Only the zip keeps them: the extension modules were
    decided by the analysis alone."""
    closure = set(analysis.stdlib_reached)
    queue = sorted(closure)
    while queue:
        name = queue.pop()
        member, is_package = places.stdlib[name]
        if not member.endswith(".pyc"):
            continue
        code = places.stdlib_code(name)
        for target, level, fromlist, _, _ in code_imports(code, [], name.split(".")[0], True, True):
            absolute = resolve_relative(name, is_package, level, target)
            if not absolute:
                continue
            for part in parent_names(absolute) + [absolute + "." + item for item in fromlist if item != "*"]:
                if part in places.stdlib and part not in closure and not analysis.excluded(part):
                    closure.add(part)
                    queue.append(part)
    return closure


def stdlib_trim(places, analysis, path):
    """Copies the standard library zip's members that belong to reached
    modules, and to those they import lazily, to `path`, with the files that
    lie beside them in their package (lib2to3's grammars) and at the top;
    returns the names left out."""
    source = places.stdlib_zip
    kept = stdlib_lazy_closure(places, analysis)
    kept_packages = {n for n in kept if places.stdlib[n][1]}
    kept_members = {places.stdlib[n][0] for n in kept}
    left_out = sorted(set(places.stdlib) - kept)
    members = []
    for info in source.infolist():
        directory = info.filename.rpartition("/")[0].replace("/", ".")
        is_module = info.filename.endswith((".pyc", ".py"))
        if info.filename in kept_members or (not is_module and (not directory or directory in kept_packages)):
            members.append(info)
    if not zip_copy_raw(source, members, path):
        with zipfile.ZipFile(path, "w") as target:
            for info in members:
                target.writestr(info, places.stdlib_read(info.filename))
    return left_out


LOCAL_HEADER = struct.Struct("<4s2B4HL2L2H")
CENTRAL_HEADER = struct.Struct("<4s4B4HL2L5H2L")
END_RECORD = struct.Struct("<4s4H2LH")


def zip_copy_raw(source, members, path):
    """Writes `members` of the zip `source` to a new zip at `path` as they
    are stored, without inflating and deflating them again; False, having
    written nothing, for what this plain copy does not cover (zip64,
    encryption), which zipfile then writes."""
    if len(members) >= 0xFFFF or any(i.flag_bits & 0x1 or i.file_size >= 0xFFFFFFFF or
                                     i.compress_size >= 0xFFFFFFFF or not 1980 <= i.date_time[0] <= 2107
                                     for i in members):
        return False
    entries, offset = [], 0
    with open(path, "wb") as target:
        for info in members:
            source.fp.seek(info.header_offset)
            header = LOCAL_HEADER.unpack(source.fp.read(LOCAL_HEADER.size))
            if header[0] != b"PK\003\004":
                raise zipfile.BadZipFile("%s: no local header" % info.filename)
            source.fp.seek(header[10] + header[11], 1)
            data = source.fp.read(info.compress_size)
            name, flags = zip_name(info)
            year, month, day, hour, minute, second = info.date_time
            when = (hour << 11 | minute << 5 | second // 2, (year - 1980) << 9 | month << 5 | day)
            target.write(LOCAL_HEADER.pack(b"PK\003\004", info.extract_version, 0, flags, info.compress_type,
                                           *when, info.CRC, info.compress_size, info.file_size, len(name), 0))
            target.write(name)
            target.write(data)
            entries.append(CENTRAL_HEADER.pack(b"PK\001\002", info.create_version, info.create_system,
                                               info.extract_version, 0, flags, info.compress_type, *when, info.CRC,
                                               info.compress_size, info.file_size, len(name), 0, 0, 0,
                                               info.internal_attr, info.external_attr, offset) + name)
            offset += LOCAL_HEADER.size + len(name) + len(data)
        directory = b"".join(entries)
        target.write(directory)
        target.write(END_RECORD.pack(b"PK\005\006", 0, 0, len(entries), len(entries), len(directory), offset, 0))
    return True


def zip_name(info):
    """The member's name as stored, and its flags: UTF-8 marked as such when
    it is not plain ASCII; no data descriptor, the sizes being in the header."""
    try:
        return info.filename.encode("ascii"), info.flag_bits & ~0x808
    except UnicodeEncodeError:
        return info.filename.encode("utf-8"), (info.flag_bits & ~0x8) | 0x800


def answer_lines(places, analysis):
    lines = []
    metadata_taken = list(analysis.distributions_taken)
    for top in sorted(analysis.tops_taken):
        root, entries = places.path_tops[top]
        index = places.roots[root][0]
        for entry in entries:
            lines.append(("take", root, entry))
        metadata_taken += places.metadata.get((index, top), ()) or \
            places.metadata.get((index, normalised(top)), [])
    for root, metadata in metadata_taken:
        lines.append(("take", root, metadata))
        for extra in places.extras.get((root, metadata), ()):
            lines.append(("take", root, extra))
    for top in sorted(places.path_tops):
        if top not in analysis.tops_taken:
            lines.append(("unused", places.roots[places.path_tops[top][0]][0], top))
    for name, group in analysis.plugins:
        lines.append(("plugin", name, group))
    for name in analysis.missing_distributions:
        lines.append(("nodistribution", name))
    for name in sorted(analysis.extensions):
        lines.append(("extension", name))
    for origin, count in sorted(analysis.counts.items(), key=str):
        lines.append(("count", origin, count))
    for name, label, line in analysis.unresolved:
        lines.append(("unresolved", name, label, line))
    for name in analysis.missing:
        lines.append(("missing", name))
    if places.trimmed is not None:
        left_out = stdlib_trim(places, analysis, places.trimmed)
        lines.append(("stdlibout", len(left_out)) + tuple(left_out[:8]))
    unique = []
    for line in lines:
        if line not in unique:
            unique.append(line)
    return unique


def main(args):
    progress = "--progress" in args
    args = [a for a in args if a != "--progress"]
    if len(args) != 2:
        sys.stderr.write("usage: vdl_analyse.py [--progress] REQUEST ANSWER\n")
        return 2
    with open(args[0], encoding="utf-8") as f:
        request = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    places = Places(request)
    analysis = Analysis(places, progress)
    analysis.run()
    with open(args[1], "w", encoding="utf-8", newline="\n") as f:
        for line in answer_lines(places, analysis):
            f.write("\t".join(str(field) for field in line) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
