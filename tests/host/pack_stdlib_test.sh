#!/usr/bin/env bash
# The standard library goes in trimmed to what the analysis reaches and the
# interpreter's start-up set (found by running the distribution): a project
# that imports colorsys only by a name made at run time, packed on the real
# CPython distribution, runs without it and says so; --include colorsys and
# --whole-runtime bring it back; the summary names what was left out. Runs
# one directory and one file under Wine.
#   tests/host/pack_stdlib_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
project="$work/project"
cp -r "$here/tests/host/fixtures/stdlib_by_name" "$project"
pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$project")

# label|options|output|what the run prints for the module named at run time
cases=("trimmed|--contents-dir .|trim/app.exe|by name: colorsys ModuleNotFoundError"
       "trimmed, one file|--onefile|trimfile/app.exe|by name: colorsys ModuleNotFoundError"
       "--include colorsys|--include colorsys --contents-dir .|include/app.exe|by name: colorsys 0.33"
       "--whole-runtime|--whole-runtime --contents-dir .|whole/app.exe|by name: colorsys 0.33")
for row in "${cases[@]}"; do
    IFS='|' read -r label options output expected <<< "$row"
    read -r -a flags <<< "$options"
    "${pack[@]}" "${flags[@]}" --output "$work/$output" > "$work/pack-${output%%/*}.txt" 2>&1
    check "$label: pack succeeds ($(shown "$work/pack-${output%%/*}.txt"))" '[ -f "$work/$output" ]'
done

# What is in each zip, by module member.
members() { python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"; }
members "$embed/python38.zip" > "$work/whole-members.txt"
members "$work/trim/base_library.zip" > "$work/trim-members.txt"
members "$work/include/base_library.zip" > "$work/include-members.txt"
check "the trimmed zip is smaller than the distribution's ($(stat -c %s "$work/trim/base_library.zip") of $(stat -c %s "$embed/python38.zip") bytes)" \
    '[ "$(stat -c %s "$work/trim/base_library.zip")" -lt "$(stat -c %s "$embed/python38.zip")" ]'
check "it holds what the application reaches (also inside the standard library's functions) and leaves out what it does not" \
    'grep -qx "json/__init__.pyc" "$work/trim-members.txt" && grep -qx "subprocess.pyc" "$work/trim-members.txt" &&
     ! grep -qx "colorsys.pyc" "$work/trim-members.txt" &&
     ! grep -qx "tkinter/__init__.pyc" "$work/trim-members.txt"'
# The interpreter's start-up set, as the distribution's python.exe reports it
# (sys.modules before any statement runs), less the built-in and frozen
# modules: those of its standard library zip.
WINEPREFIX="$VDL_WINEPREFIX" "$VANDREL_WINE" "$embed/python.exe" -S -c \
    "import sys; print('\n'.join(sorted(n for n in sys.modules if n not in sys.builtin_module_names)))" \
    2>/dev/null | tr -d '\r' > "$work/startup.txt"
missing_startup=""
while read -r module; do
    [ -n "$module" ] || continue
    path=${module//./\/}
    grep -qx -e "$path.pyc" -e "$path/__init__.pyc" "$work/whole-members.txt" || continue
    grep -qx -e "$path.pyc" -e "$path/__init__.pyc" "$work/trim-members.txt" || missing_startup+=" $module"
done < "$work/startup.txt"
check "it holds the interpreter's start-up set ($(wc -l < "$work/startup.txt") modules; missing:$missing_startup)" \
    '[ -s "$work/startup.txt" ] && grep -qx encodings "$work/startup.txt" && [ -z "$missing_startup" ]'
check "--include colorsys puts colorsys in" 'grep -qx "colorsys.pyc" "$work/include-members.txt"'
check "--whole-runtime packs the distribution's zip whole" 'cmp -s "$embed/python38.zip" "$work/whole/base_library.zip"'
check "the summary says how many standard modules were left out, and how to bring one back ($(shown "$work/pack-trim.txt"))" \
    'grep -q "^left out:.*; [1-9][0-9]* standard library modules not reached (.*; --include NAME or --whole-runtime brings one back)" "$work/pack-trim.txt"'
check "--whole-runtime leaves none of them out" '! grep -q "standard library modules not reached" "$work/pack-whole.txt"'

WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for output in trim/app.exe trimfile/app.exe include/app.exe whole/app.exe; do
        "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/$output" < /dev/null > "$3/run-${output%%/*}.txt" 2>&1
    done
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$here" "$work"
for row in "${cases[@]}"; do
    IFS='|' read -r label options output expected <<< "$row"
    run="$work/run-${output%%/*}.txt"
    tr -d '\r' < "$run" > "$run.unix"
    check "$label: runs to the end ($(shown "$run.unix"))" \
        'grep -q "^exit code 0 " "$run.unix" && grep -qxF "plain: {\"a\": 1}" "$run.unix"'
    check "$label: $expected" 'grep -qxF "$expected" "$run.unix"'
    check "$label: a module the standard library imports inside a function is there (os.popen, subprocess)" \
        'grep -qxF "lazy: lazily" "$run.unix"'
done

echo "standard library trimming checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
