# Compiles Python sources into marshalled code objects for a PKG archive.
# It must run on the interpreter that will execute them: bytecode and the
# marshal format belong to one Python version.
#
# usage: python vdl_compile.py SOURCE NAME TARGET [SOURCE NAME TARGET ...]
#   SOURCE  the .py file
#   NAME    the file name tracebacks show for it (for example main.py)
#   TARGET  where the marshalled code object is written
import marshal
import sys


def compile_one(source, name, target):
    with open(source, "rb") as f:
        text = f.read()
    code = compile(text, name, "exec", dont_inherit=True)
    with open(target, "wb") as f:
        f.write(marshal.dumps(code))


def main(args):
    if not args or len(args) % 3:
        sys.stderr.write("usage: vdl_compile.py SOURCE NAME TARGET [...]\n")
        return 2
    for i in range(0, len(args), 3):
        compile_one(*args[i:i + 3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
