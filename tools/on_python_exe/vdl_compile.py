# Compiles Python sources into marshalled code objects for a PKG archive.
# It must run on the interpreter that will execute them: bytecode and the
# marshal format belong to one Python version.
#
# usage: python vdl_compile.py SOURCE NAME TARGET [SOURCE NAME TARGET ...]
#        python vdl_compile.py [--progress] --bundle JOBS SOURCES CODES
#   SOURCE  the .py file
#   NAME    the file name tracebacks show for it (for example main.py)
#   TARGET  where the marshalled code object is written
# With --bundle the sources come in one file and the code objects go to one
# file, since every file opened under Wine costs milliseconds:
#   JOBS     UTF-8 lines "NAME<tab>LABEL<tab>LENGTH[<tab>optional]", LABEL being
#            the name that messages give the source (its path on the build
#            host); an optional source that does not compile is only warned
#            about (a library's file that its own code never imports)
#   SOURCES  the sources' bytes back to back, LENGTH bytes each
#   CODES    receives per job a 4-byte big-endian length and the marshalled
#            code object (length 0xFFFFFFFF and nothing for a failed one)
# Every source is tried: each one that does not compile is reported on
# standard error with its line and cause, and the exit status is then 1.
# --progress counts the compiled files on standard error.
#
# The output holds no time stamps; with PYTHONHASHSEED=0 (which vandrel-pack
# sets) the order of set constants is fixed too, so equal sources give equal
# bytes.
import marshal
import struct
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
    return "%s: %s" % (type(error).__name__, error)


def compile_bundle(jobs_path, sources_path, codes_path, progress):
    with open(jobs_path, encoding="utf-8") as f:
        jobs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with open(sources_path, "rb") as f:
        sources = f.read()
    failures, warnings = [], []
    codes = []
    position = 0
    shown = 0.0
    for done, job in enumerate(jobs, 1):
        name, label, length = job[:3]
        optional = job[3:] == ["optional"]
        text = sources[position:position + int(length)]
        position += int(length)
        try:
            code = marshal.dumps(compile(text, name, "exec", dont_inherit=True))
            codes.append(struct.pack(">I", len(code)) + code)
        except (SyntaxError, ValueError) as error:
            if optional:
                warnings.append("vandrel-pack: warning: %s: %s; packed as a file, not compiled\n" %
                                (label, cause_of(error)))
            else:
                failures.append("vandrel-pack: %s: %s\n" % (label, cause_of(error)))
            codes.append(struct.pack(">I", 0xFFFFFFFF))
        if progress and (time.monotonic() - shown >= 0.2 or done == len(jobs)):
            report("\rvandrel-pack: compiled %d of %d Python files" % (done, len(jobs)))
            shown = time.monotonic()
    if progress and jobs:
        report("\n")
    with open(codes_path, "wb") as f:
        f.write(b"".join(codes))
    for message in warnings + failures:
        report(message)
    return 1 if failures else 0


def main(args):
    progress = "--progress" in args
    if progress:
        args = [a for a in args if a != "--progress"]
    if len(args) == 4 and args[0] == "--bundle":
        return compile_bundle(args[1], args[2], args[3], progress)
    if not args or len(args) % 3:
        sys.stderr.write("usage: vdl_compile.py SOURCE NAME TARGET [...] | [--progress] --bundle JOBS SOURCES CODES\n")
        return 2
    for i in range(0, len(args), 3):
        compile_one(*args[i:i + 3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
