# Sourced by the host checks, which take BUILD NATIVE_BUILD: the build trees,
# the CPython embeddable distribution (or a printed skip), a work directory
# removed on exit, and the Wine command that vandrel-pack runs the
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
