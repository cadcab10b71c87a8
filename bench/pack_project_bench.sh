#!/usr/bin/env bash
# Figures of the project mode of vandrel-pack, on a generated project of
# 3,000 Python files (300 packages of an __init__.py and 9 modules):
#  - packing it as one file: the time and the archive's size, beside zip -9 of
#    the same tree;
#  - the PYZ's size and a one-file start with the modules' sources and
#    without them (--no-source);
#  - importing 500 of its modules in the packed application: from the PYZ
#    with sources and without, beside the same modules as loose .pyc files in
#    the application home;
#  - the import analysis alone (tools/on_python_exe/vdl_analyse.py on the distribution's
#    interpreter, given the request and sources bundle the packer writes):
#    every module read;
#  - packing 500 of those modules with Debian's libraries (one directory),
#    the median of 3 beside the aim of under 5 s.
# Figures only: nothing here fails on a slow result.
#   bench/pack_project_bench.sh BUILD NATIVE_BUILD EMBED WORK
set -uo pipefail
build=$1 native=$2 embed=$3 work=$4
here=$(cd "$(dirname "$0")/.." && pwd)
export VANDREL_WINE="$here/scripts/wine-run"
pack=("$native/bin/vandrel-pack" --launcher "$build/bin/vandrelw.exe" --python-embed "$embed")
project="$work/project"

# One module: a little of everything a real one has.
module_text() { # package index, module index
    cat <<EOF
"""Module $2 of package $1 of the generated benchmark project."""
import collections

LIMIT_$2 = $(( $1 * 10 + $2 ))
NAMES = ("alpha", "beta", "gamma", "delta", "p$1m$2")
Record = collections.namedtuple("Record", "name value weight")


class Counter$2:
    def __init__(self, start=0):
        self.value = start
        self.history = []

    def step(self, amount=1):
        self.history.append(self.value)
        self.value += amount
        return self.value

    def reset(self):
        self.value, self.history = 0, []


def records(count=LIMIT_$2):
    return [Record(NAMES[i % len(NAMES)], i * $2, i / (LIMIT_$2 + 1)) for i in range(count)]


def summary(items):
    total = sum(item.value for item in items)
    heaviest = max(items, key=lambda item: item.weight) if items else None
    return {"total": total, "heaviest": heaviest, "count": len(items)}
EOF
}

generate() {
    rm -rf "$project" && mkdir -p "$project"
    for ((p = 0; p < 300; p++)); do
        local dir
        dir=$(printf "%s/pkg%03d" "$project" "$p")
        mkdir -p "$dir"
        printf '"""Package %d."""\nfrom . import mod0\n' "$p" > "$dir/__init__.py"
        for ((m = 0; m < 9; m++)); do
            module_text "$p" "$m" > "$dir/mod$m.py"
        done
    done
    # The entry script imports 500 modules (50 packages: __init__ and 9
    # modules each) and prints how long that took.
    cat > "$project/main.py" <<'EOF'
import importlib
import sys
import time

names = ["pkg%03d" % p for p in range(50)]
names += ["pkg%03d.mod%d" % (p, m) for p in range(50) for m in range(9)]
start = time.perf_counter()
for name in names:
    importlib.import_module(name)
took = time.perf_counter() - start
print("imported %d modules in %.1f ms" % (len(names), took * 1000))
EOF
}

now() { date +%s.%N; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }

echo "  generating the project: 3,000 .py files in $project"
generate

start=$(now)
"${pack[@]}" --project "$project" --output "$work/onefile/app.exe" --onefile > /dev/null || exit 1
pack_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
exe_size=$(stat -c %s "$work/onefile/app.exe")
launcher_size=$(stat -c %s "$build/bin/vandrelw.exe")
pyz_size=$("$native/bin/vandrel-pack" --list "$work/onefile/app.exe" | awk '$1 == "z" { print $4 }')
start=$(now)
(cd "$project" && zip -9 -q -r "$work/project.zip" .)
zip_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
echo "  one-file pack of 3,000 modules: ${pack_seconds} s (compiling under Wine included), archive" \
    "$(mib $((exe_size - launcher_size))) (the runtime included), its PYZ $(mib "$pyz_size")"
echo "  zip -9 of the same source tree: ${zip_seconds} s, $(mib "$(stat -c %s "$work/project.zip")")"

# The sources in the PYZ: its size, and a one-file start (extraction, then the
# import of 500 modules) with them and without them (--no-source).
"${pack[@]}" --project "$project" --output "$work/onefile-nosrc/app.exe" --onefile --no-source > /dev/null || exit 1
nosrc_pyz_size=$("$native/bin/vandrel-pack" --list "$work/onefile-nosrc/app.exe" | awk '$1 == "z" { print $4 }')
echo "  the PYZ with sources $(mib "$pyz_size"), without (--no-source) $(mib "$nosrc_pyz_size"):" \
    "sources add $(awk -v a="$pyz_size" -v b="$nosrc_pyz_size" 'BEGIN { printf "%.0f", (a - b) * 100 / b }') % (aim: state it)"
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for kind in onefile onefile-nosrc; do
    times=""
    for run in 1 2 3 4 5; do
        start=$(now)
        "$here/scripts/wine-run" "$work/$kind/app.exe" < /dev/null 2>&1 | grep -q '^imported' || times="$times failed"
        times="$times $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.0f", (b - a) * 1000 }')"
    done
    label=$([ "$kind" = onefile ] && echo "with sources   " || echo "without sources")
    echo "  one-file start and import of 500 modules, $label: median $(echo "$times" | median) ms of$times" \
        "(aim: no slower than without)"
done

# Import of 500 modules: the PYZ of a one-directory build, then the same
# modules as loose .pyc files (compiled by the same interpreter) in the home of
# an application whose PYZ is empty.
"${pack[@]}" --project "$project" --output "$work/pyz/app.exe" > /dev/null || exit 1
"${pack[@]}" --project "$project" --output "$work/pyz-nosrc/app.exe" --no-source > /dev/null || exit 1
mkdir -p "$work/loose-src"
cp "$project/main.py" "$work/loose-src/"
"${pack[@]}" --project "$work/loose-src" --output "$work/loose/app.exe" > /dev/null || exit 1
mkdir -p "$work/pyc"
for ((p = 0; p < 50; p++)); do cp -r "$(printf "%s/pkg%03d" "$project" "$p")" "$work/pyc/"; done
"$here/scripts/wine-run" "$embed/python.exe" -B -m compileall -b -q "Z:${work//\//\\}\\pyc" < /dev/null 2>&1 | cat
(cd "$work/pyc" && find . -name '*.py' -delete && cp -r . "$work/loose/lib/")
echo "  import of 500 modules, 3 runs each:"
for kind in pyz pyz-nosrc loose; do
    times=""
    for run in 1 2 3; do
        line=$("$here/scripts/wine-run" "$work/$kind/app.exe" < /dev/null 2>&1 | tr -d '\r' | grep '^imported')
        times="$times ${line:-failed}"
    done
    case $kind in
    pyz) label="from the PYZ, sources in it  " ;;
    pyz-nosrc) label="from the PYZ without sources " ;;
    *) label="as loose .pyc files          " ;;
    esac
    echo "    $label:$(echo "$times" | sed 's/imported 500 modules in //g')"
done

# The import analysis alone, on the request the packer would write for this
# project, its sources in one bundle as the packer hands them (the format is in
# tools/on_python_exe/vdl_analyse.py).
winpath() { echo "Z:${1//\//\\}"; }
request="$work/analysis-request.txt"
bundle="$work/analysis-sources.bin"
: > "$bundle"
text_line() { # file: its bytes go into the bundle
    cat "$1" >> "$bundle"
    printf 'text\t%s\t%s\n' "$(winpath "$1")" "$(stat -c %s "$1")"
}
{
    printf 'stdlib\t%s\nruntime\t%s\nscript\t%s\tmain.py\n' "$(winpath "$(ls "$embed"/python3*.zip | head -n 1)")" \
        "$(winpath "$embed")" "$(winpath "$project/main.py")"
    text_line "$project/main.py"
    for ((p = 0; p < 300; p++)); do
        package=$(printf "pkg%03d" "$p")
        printf 'module\t%s\t%s\t1\t%s\n' "$package" "$(winpath "$project/$package/__init__.py")" "$package/__init__.py"
        text_line "$project/$package/__init__.py"
        for ((m = 0; m < 9; m++)); do
            printf 'module\t%s.mod%d\t%s\t0\t%s\n' "$package" "$m" "$(winpath "$project/$package/mod$m.py")" "$package/mod$m.py"
            text_line "$project/$package/mod$m.py"
        done
    done
    printf 'sources\t%s\n' "$(winpath "$bundle")"
} > "$request"
# Each run starts with no Wine session of the prefix running, and its time ends
# when python.exe does: its messages go through a pipe that is not waited for
# (Wine's services inherit it and hold it open for seconds after).
prefix=${VDL_WINEPREFIX:-${VDL_BUILD_DIR:-$PWD}/wineprefix}
times=""
for run in 1 2 3; do
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null
    start=$(now)
    "$here/scripts/wine-run" "$embed/python.exe" -B "$(winpath "$here/tools/on_python_exe/vdl_analyse.py")" "$(winpath "$request")" \
        "$(winpath "$work/analysis-answer.txt")" < /dev/null > /dev/null 2> >(cat >&2)
    times="$times $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')"
done
echo "  import analysis of the 3,000 modules (and the standard library they reach): median" \
    "$(echo "$times" | median) s of$times, Wine's start included ($(grep -c . "$work/analysis-answer.txt") answer lines)"

# Packing a 500-module project with libraries: 50 of the packages above and an
# entry script importing them and jinja2 from Debian's packages (--path).
small="$work/project500"
rm -rf "$small" && mkdir -p "$small"
for ((p = 0; p < 50; p++)); do cp -r "$(printf "%s/pkg%03d" "$project" "$p")" "$small/"; done
{
    for ((p = 0; p < 50; p++)); do for ((m = 0; m < 9; m++)); do printf 'import pkg%03d.mod%d\n' "$p" "$m"; done; done
    printf 'import jinja2\nprint("packed")\n'
} > "$small/main.py"
if "$here/scripts/site-packages" "$work/site-packages" > /dev/null 2>&1; then
    # Each pack starts with no Wine session running, as a pack on its own
    # meets it: the session of the one before ends first.
    times=""
    for run in 1 2 3; do
        WINEPREFIX="$prefix" wineserver -w 2>/dev/null
        start=$(now)
        "${pack[@]}" --project "$small" --script "$small/main.py" --path "$work/site-packages" \
            --output "$work/pack500/app.exe" < /dev/null > "$work/pack500.txt" 2>&1 || times="$times failed"
        times="$times $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')"
    done
    echo "  packing 500 modules with libraries (one directory): median $(echo "$times" | median) s of$times" \
        "(aim: < 5 s; $(grep '^modules:' "$work/pack500.txt"))"
else
    echo "  packing 500 modules with libraries: skipped (no site-packages from Debian's packages)"
fi
