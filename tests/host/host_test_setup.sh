# Sourced by the host checks, which take BUILD NATIVE_BUILD: the build trees,
# the CPython embeddable distribution (or a printed skip), a work directory
# removed on exit, the Wine command that vandrel-pack runs the
# distribution's interpreter with.
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
embed=$("$here/scripts/python-embed")
if [ -z "$embed" ]; then
    echo "SKIPPED: no CPython embeddable distribution (VANDREL_PYTHON_EMBED)"
    echo "0 passed, 0 failed, 1 skipped"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VDL_WINEPREFIX="$build/wineprefix"
export VANDREL_WINE="$here/scripts/wine-run"

passed=0 failed=0
check() { # label, condition
    if eval "$2"; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
# The end of a file on one line, for a check's label.
shown() { tr '\n' ' ' < "$1" | tail -c 400; }
