#!/usr/bin/env bash
# Readers of a packed application's source, its crash reports and its
# distributions see what they see when the script runs under python.exe. The
# fixture tests/host/fixtures/readers, with Debian's real pkg_resources and
# six and the plugin distribution in tests/host/fixtures/readers_plugins as
# --path directories, is packed on the real CPython distribution and run under
# Wine, one case a run:
#   dir    one directory, --windowed-output logs\readers.log;
#   file   one file, the same;
#   rot    a copy of dir, for a fault report after its log was rotated;
#   none   one directory, --windowed-output none (the fault case only).
# The cases: linecache by a frame's code file name alone (a PYZ module's and
# the entry script's, which also answers to its __file__); faulthandler in a
# start without standard handles (the dump lands in the log; with no log it
# refuses as under pythonw.exe); pkg_resources' distributions, requirements,
# entry points and resources; a module whose coding declaration says Latin-1.
#   tests/host/python_readers_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
fixture="$here/tests/host/fixtures/readers"
"$here/scripts/site-packages" "$work/site" python3-pkg-resources python3-six
# The plugin is reached only through its entry point group: --include takes it in.
pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$fixture" --path "$work/site"
      --path "$here/tests/host/fixtures/readers_plugins" --include easel)

# ---- Packing -------------------------------------------------------------------
"${pack[@]}" --output "$work/dir/readers.exe" --windowed-output 'logs\readers.log' > "$work/pack-dir.txt" 2>&1
"${pack[@]}" --output "$work/file/readers.exe" --onefile --windowed-output 'logs\readers.log' \
    > "$work/pack-file.txt" 2>&1
"${pack[@]}" --output "$work/none/readers.exe" --windowed-output none > "$work/pack-none.txt" 2>&1
for variant in dir file none; do
    check "$variant: packs ($(tail -c 300 "$work/pack-$variant.txt"))" '[ -f "$work/$variant/readers.exe" ]'
done
cp -r "$work/dir" "$work/rot" # the same build, with a log of its own

# ---- Running: one case a run ------------------------------------------------------
mkdir -p "$work/out"
cat > "$work/runs.txt" <<EOF2
dir lines
dir fault --no-stdio
rot fault-rotated --no-stdio
dir distributions
dir coding
file lines
file fault --no-stdio
file distributions
file coding
none fault --no-stdio
EOF2
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    run="$1/bin/vdl-run.exe"; work="$2"; wine_run="$3/scripts/wine-run"
    while read -r variant case flags; do
        "$wine_run" "$run" --timeout 90 $flags "$work/$variant/readers.exe" "$case" \
            < /dev/null > "$work/out/$variant-$case.txt" 2>&1
    done < "$work/runs.txt"
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$work" "$here"
for f in "$work"/out/*.txt; do tr -d '\r' < "$f" > "${f%.txt}.unix"; done
out() { echo "$work/out/$1.unix"; }
has() { grep -qF -- "$2" "$(out "$1")"; }       # run, fixed text
exit_code() { grep -q "^exit code $2 " "$(out "$1")"; }

# ---- The cases -------------------------------------------------------------------
# The entry script's lines as python.exe reads them from main.py.
line_of() { grep -n -F -- "$1" "$fixture/main.py" | head -n 1 | cut -d: -f1; }
entry_by_code=$(line_of 'print("entry script by code')
entry_by_file=$(line_of 'print("entry script by __file__')
for variant in dir file; do
    check "$variant: linecache by code file name alone gives each frame's line ($(shown "$(out $variant-lines)"))" \
        'has $variant-lines "line $(line_of "render.paint(-1)"): render.paint(-1)" &&
         has $variant-lines "frame render.py 8 lines, line 2: return _stroke(width)" &&
         has $variant-lines "frame render.py 8 lines, line 7: raise ValueError(\"a stroke of negative width: %s\" % width)" &&
         exit_code $variant-lines 0'
    check "$variant: the entry script answers to its code file name and to its __file__" \
        'has $variant-lines "entry script by code $(wc -l < "$fixture/main.py") lines, line $entry_by_code: print(" &&
         has $variant-lines "entry script by __file__ $(wc -l < "$fixture/main.py") lines, line $entry_by_file: print("'

    log="$work/$variant/logs/readers.log"
    check "$variant: faulthandler.enable() works without standard handles ($(shown "$(out $variant-fault)"))" \
        'exit_code $variant-fault 0 && grep -q "^faulthandler enabled: True" "$log"'
    check "$variant: faulthandler.dump_traceback() lands in the log, before what is printed after it" \
        'grep -q "in case_fault" "$log" && grep -A99 "in case_fault" "$log" | grep -q "^after the dump"'

    check "$variant: pkg_resources finds the distributions and their entry points ($(shown "$(out $variant-distributions)"))" \
        'has $variant-distributions "six True" && has $variant-distributions "require ['"'"'easel-colours 2.3'"'"']" &&
         has $variant-distributions "entry point warm -> ochre, sienna" && exit_code $variant-distributions 0'
    check "$variant: pkg_resources serves a package's resources: its files and its modules' sources" \
        'has $variant-distributions "exists True True False" && has $variant-distributions "isdir True False" &&
         has $variant-distributions "listdir ['"'"'__init__.py'"'"', '"'"'mixing.py'"'"', '"'"'palettes'"'"'] ['"'"'warm.txt'"'"']" &&
         has $variant-distributions "string b'"'"'ochre\\nsienna\\n'"'"'" &&
         has $variant-distributions "source b'"'"'def mix(a, b):'"'"'" &&
         has $variant-distributions "filename b'"'"'ochre\\nsienna\\n'"'"'"'

    glaze="raise ValueError(\"cr\\xe8me br\\xfbl\\xe9e, \\xa7 3\")"
    check "$variant: a Latin-1 module's text as Python decodes it ($(shown "$(out $variant-coding)"))" \
        'has $variant-coding "message '"'"'cr\\xe8me br\\xfbl\\xe9e, \\xa7 3'"'"'" &&
         has $variant-coding "traceback '"'"'$glaze'"'"'" && has $variant-coding "getsource '"'"'$glaze'"'"'" &&
         has $variant-coding "linecache '"'"'$glaze'"'"'"'
done
log="$work/rot/logs/readers.log"
check "a report after the log was rotated lands in the new log ($(shown "$(out rot-fault-rotated)"))" \
    'exit_code rot-fault-rotated 0 && grep -q "^1099 x" "$log" && grep -q "in case_fault_rotated" "$log" &&
     grep -A99 "in case_fault_rotated" "$log" | grep -q "^after the dump" && ! grep -q "in case_fault_rotated" "$log.1"'
check "none: faulthandler.enable() refuses with RuntimeError, as under pythonw.exe ($(shown "$(out none-fault)"))" \
    'exit_code none-fault 3 && [ ! -e "$work/none/logs" ]'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
