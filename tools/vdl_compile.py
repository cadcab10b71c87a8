# Compiles Python sources into marshalled code objects for a PKG archive.
# It must run on the interpreter that will execute them: bytecode and the
# marshal format belong to one Python version.
#
# usage: python vdl_compile.py SOURCE NAME TARGET [SOURCE NAME TARGET ...]
#        python vdl_compile.py [--progress] --list FILE
#   SOURCE  the .py file
#   NAME    the file name tracebacks show for it (for example main.py)
#   TARGET  where the marshalled code object is written
#   FILE    UTF-8 lines "SOURCE<tab>NAME<tab>TARGET<tab>LABEL", LABEL being the
#           name that messages give the source (its path on the build host)
# With --list every source is tried: each one that does not compile is reported
# on standard error with its line and cause, and the exit status is then 1.
# --progress counts the compiled files on standard error.
#
# The output holds no time stamps; with PYTHONHASHSEED=0 (which vandrel-pack
# sets) the order of set constants is fixed too, so equal sources give equal
# bytes.
import marshal
import sys
import time


def compile_one(source, name, target):
    with open(source, "rb") as f:
        text = f.read()
    code = compile(text, name, "exec", dont_inherit=True)
    with open(target, "wb") as f:
        f.write(marshal.dumps(code))


def report(text):
    # Bytes, so that a non-ASCII host path reaches the build host as written.
    sys.stderr.buffer.write(text.encode("utf-8", "replace"))
    sys.stderr.flush()


def cause_of(error):
    if isinstance(error, SyntaxError):
        line = "line %s: " % error.lineno if error.lineno else ""
        return "%s%s: %s" % (line, type(error).__name__, error.msg)
    if isinstance(error, OSError):
        return "cannot read it: %s" % (error.strerror or error)
    return "%s: %s" % (type(error).__name__, error)


def compile_listed(list_path, progress):
    with open(list_path, encoding="utf-8") as f:
        jobs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    failures = []
    shown = 0.0
    for done, job in enumerate(jobs, 1):
        source, name, target, label = job
        try:
            compile_one(source, name, target)
        except (SyntaxError, ValueError, OSError) as error:
            failures.append("vandrel-pack: %s: %s\n" % (label, cause_of(error)))
        if progress and (time.monotonic() - shown >= 0.2 or done == len(jobs)):
            report("\rvandrel-pack: compiled %d of %d Python files" % (done, len(jobs)))
            shown = time.monotonic()
    if progress and jobs:
        report("\n")
    for failure in failures:
        report(failure)
    return 1 if failures else 0


def main(args):
    progress = "--progress" in args
    if progress:
        args = [a for a in args if a != "--progress"]
    if len(args) == 2 and args[0] == "--list":
        return compile_listed(args[1], progress)
    if not args or len(args) % 3:
        sys.stderr.write("usage: vdl_compile.py SOURCE NAME TARGET [...] | [--progress] --list FILE\n")
        return 2
    for i in range(0, len(args), 3):
        compile_one(*args[i:i + 3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
