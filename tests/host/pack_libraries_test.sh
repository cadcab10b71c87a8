#!/usr/bin/env bash
# A project whose libraries come from a --path directory (Debian's jinja2,
# markupsafe, certifi, idna and six, extracted by scripts/site-packages), packed
# on the real CPython distribution one-directory and one-file and run under
# Wine: a library reached only through another one, one reached only by
# importlib.import_module("literal"), the distribution metadata and its entry
# points, a package data file, and the runtime's _sqlite3 work; the libraries
# not imported and the runtime files not reached stay out, --include and
# --whole-runtime take them in. Then what the packer reports: a Linux .so and a
# .pyd for another Python (warned; --strict stops, on one such binary too), an import found nowhere,
# an output directory inside the project (left out, warned, the same size
# packed twice), a missing Wine, an entry script given relative to the
# current directory or missing, and the help.
#   tests/host/pack_libraries_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
site="$work/site-packages"
"$here/scripts/site-packages" "$site" || { echo "FAILED: no site-packages from Debian's packages"; exit 1; }
project="$work/project"
cp -r "$here/tests/host/fixtures/libraries" "$project"
# A binary that cannot load, beside the project's own modules: a Windows
# extension module named for another Python version.
cp "$embed/select.pyd" "$project/shop/_speedups.cp311-win_amd64.pyd"
pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$project" --path "$site")

# ---- Packing ---------------------------------------------------------------------
"${pack[@]}" --output "$work/dir/app.exe" > "$work/pack-dir.txt" 2>&1
check "one-directory pack succeeds ($(shown "$work/pack-dir.txt"))" '[ -f "$work/dir/app.exe" ]'
"${pack[@]}" --output "$work/file/app.exe" --onefile > "$work/pack-file.txt" 2>&1
check "one-file pack succeeds ($(shown "$work/pack-file.txt"))" '[ "$(ls -A "$work/file")" = app.exe ]'
"${pack[@]}" --output "$work/whole/app.exe" --whole-runtime --contents-dir . > "$work/pack-whole.txt" 2>&1
check "--whole-runtime --contents-dir . pack succeeds ($(shown "$work/pack-whole.txt"))" '[ -f "$work/whole/app.exe" ]'
"${pack[@]}" --output "$work/include/app.exe" --include winsound --exclude certifi > "$work/pack-include.txt" 2>&1
check "--include takes in an extension module, --exclude leaves out a library ($(shown "$work/pack-include.txt"))" \
    '[ -f "$work/include/lib/winsound.pyd" ] && [ ! -e "$work/include/lib/_msi.pyd" ] && [ ! -e "$work/include/lib/certifi" ] &&
     [ -d "$work/include/lib/jinja2" ]'
"${pack[@]}" --output "$work/noinclude/app.exe" --include no_such_module > "$work/pack-noinclude.txt" 2>&1
check "an --include found nowhere stops the pack ($(shown "$work/pack-noinclude.txt"))" \
    'grep -q "^vandrel-pack: --include no_such_module: no such module" "$work/pack-noinclude.txt" && [ ! -e "$work/noinclude" ]'

lib="$work/dir/lib"
check "the runtime and data files are in the contents directory lib ($(ls -A "$work/dir" | tr '\n' ' '))" \
    '[ "$(ls -A "$work/dir" | sort | tr "\n" " ")" = "app.exe lib " ] && [ -f "$lib/python38.dll" ] && [ -f "$lib/base_library.zip" ]'
check "--contents-dir . puts them beside the executable" '[ -f "$work/whole/python38.dll" ] && [ ! -e "$work/whole/lib" ]'
check "the libraries reached go in with their metadata" \
    '[ -f "$lib/certifi/cacert.pem" ] && [ -d "$lib/Jinja2-3.1.2.egg-info" ] && [ -d "$lib/MarkupSafe-2.1.2.egg-info" ]'
check "their modules are in the PYZ, not on disk" '[ ! -e "$lib/jinja2/environment.py" ] && [ ! -e "$lib/markupsafe/__init__.py" ]'
check "the libraries not imported stay out" \
    '[ ! -e "$lib/six.py" ] && [ ! -e "$lib/idna" ] && [ ! -e "$lib/six-1.16.0.egg-info" ] && [ ! -e "$lib/idna-3.3.egg-info" ]'
check "the extension modules reached and the DLLs they load go in" \
    '[ -f "$lib/_sqlite3.pyd" ] && [ -f "$lib/sqlite3.dll" ] && [ -f "$lib/vcruntime140.dll" ]'
check "the extension modules and DLLs not reached stay out" \
    '[ ! -e "$lib/winsound.pyd" ] && [ ! -e "$lib/_msi.pyd" ] && [ ! -e "$lib/python3.dll" ]'
check "--whole-runtime keeps every runtime file" \
    '[ -f "$work/whole/winsound.pyd" ] && [ -f "$work/whole/_msi.pyd" ] && [ -f "$work/whole/python3.dll" ]'
check "the summary counts the modules by origin and names what was left out ($(shown "$work/pack-dir.txt"))" \
    'grep -q "^modules: [0-9]* from the project, [1-9][0-9]* from $site, [1-9][0-9]* of the standard library" "$work/pack-dir.txt" &&
     grep -q "^left out: 2 not imported from $site (idna, six); [1-9][0-9]* runtime files not used" "$work/pack-dir.txt"'

# ---- What the packer reports ---------------------------------------------------------
check "the Linux .so is named in a warning" \
    'grep -q "warning: .*markupsafe/_speedups.cpython-311-x86_64-linux-gnu.so: a Linux or macOS binary" "$work/pack-dir.txt"'
check "the .pyd for another Python is named in a warning" \
    'grep -q "warning: .*shop/_speedups.cp311-win_amd64.pyd: built for cp311-win_amd64, not for this Python (cp38-win_amd64)" "$work/pack-dir.txt"'
check "the import found nowhere is named with the file that makes it" \
    'grep -q "warning: .*shop/render.py:2[0-9] imports openpyxl_absent, which is found nowhere" "$work/pack-dir.txt"'
# --strict stops on one binary that cannot load as on several: the fixture with
# its two, and a project of a script and one Linux .so.
mkdir -p "$work/onebad"
printf 'print("one")\n' > "$work/onebad/main.py"
printf '\177ELF' > "$work/onebad/helper.so"
strict_cases=("those binaries|$project|--path $site|cp311-win_amd64.pyd: built for"
              "a single binary|$work/onebad||onebad/helper.so: a Linux or macOS binary")
for strict_case in "${strict_cases[@]}"; do
    IFS='|' read -r label source paths message <<< "$strict_case"
    read -r -a path_flags <<< "$paths"
    "$native/bin/vandrel-pack" --python-embed "$embed" --project "$source" "${path_flags[@]}" \
        --output "$work/strict/app.exe" --strict > "$work/pack-strict.txt" 2>&1
    status=$?
    check "--strict stops on $label and writes nothing ($(shown "$work/pack-strict.txt"))" \
        '[ $status -ne 0 ] && grep -q "$message" "$work/pack-strict.txt" &&
         grep -q "stopped (--strict)" "$work/pack-strict.txt" && [ ! -e "$work/strict" ]'
done

# The output inside the project: packed twice, the second run takes none of the first in.
for round in 1 2; do
    "${pack[@]}" --output "$project/dist/app.exe" > "$work/pack-inside-$round.txt" 2>&1
done
data_files() { grep -o "[0-9]* data files" "$1"; }
check "an output inside the project is left out, with a warning ($(shown "$work/pack-inside-2.txt"))" \
    'grep -q "warning: .*project/dist/app.exe lies inside .*project: it is left out" "$work/pack-inside-2.txt" &&
     [ "$(data_files "$work/pack-inside-1.txt")" = "$(data_files "$work/pack-inside-2.txt")" ] && [ ! -e "$project/dist/lib/dist" ]'
rm -rf "$project/dist"

VANDREL_WINE="$work/no-such-wine" "${pack[@]}" --output "$work/nowine/app.exe" > "$work/pack-nowine.txt" 2>&1
status=$?
check "a missing Wine is named with how to set it ($(shown "$work/pack-nowine.txt"))" \
    '[ $status -ne 0 ] && grep -q "no-such-wine\") is not installed or not on PATH; install Wine, or set VANDREL_WINE" "$work/pack-nowine.txt" && [ ! -e "$work/nowine" ]'

VANDREL_WINE=false "${pack[@]}" --output "$work/nopython/app.exe" > "$work/pack-nopython.txt" 2>&1
status=$?
check "a python.exe that does not run is named with what to check ($(shown "$work/pack-nopython.txt"))" \
    '[ $status -ne 0 ] && grep -q "python.exe did not run (status 1); check that \"false .*python.exe -c pass\" works, or set VANDREL_WINE" "$work/pack-nopython.txt" && [ ! -e "$work/nopython" ]'

(cd "$work" && "${pack[@]}" --script project/main.py --output "$work/cwd/app.exe" > "$work/pack-cwd.txt" 2>&1)
check "--script relative to the current directory ($(shown "$work/pack-cwd.txt"))" '[ -f "$work/cwd/app.exe" ]'
"${pack[@]}" --script shop/missing.py --output "$work/noscript/app.exe" > "$work/pack-noscript.txt" 2>&1
check "a missing entry script is shown as given ($(shown "$work/pack-noscript.txt"))" \
    'grep -q "^vandrel-pack: shop/missing.py: no such entry script" "$work/pack-noscript.txt" && [ ! -e "$work/noscript" ]'
"$native/bin/vandrel-pack" --help > "$work/help.txt"
check "--help shows the project mode first" 'head -n 1 "$work/help.txt" | grep -q -- "--project SRC"'

# ---- Running ---------------------------------------------------------------------------
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for variant in dir file whole; do
        "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/$variant/app.exe" < /dev/null > "$3/run-$variant.txt" 2>&1
    done
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$here" "$work"
for variant in dir file whole; do
    run="$work/run-$variant.txt"
    tr -d '\r' < "$run" > "$run.unix"
    has() { grep -qxF -- "$1" "$run.unix"; }
    check "$variant: exits with 0 ($(shown "$run.unix"))" 'grep -q "^exit code 0 " "$run.unix"'
    check "$variant: jinja2 renders and markupsafe escapes" 'has "render: Hello packed!" && has "escape: &lt;b&gt;"'
    check "$variant: importlib.metadata gives the version and the entry point" \
        'has "version: 3.1.2" && has "entry point: jinja2.ext:babel_extract[i18n]"'
    check "$variant: certifi, reached through import_module, reads its bundle" 'has "bundle: True"'
    check "$variant: _sqlite3 of the runtime works" 'has "sqlite: 42"'
done
check "the extension module the analysis cannot see is missing without --include" \
    'grep -qxF "hidden: winsound ModuleNotFoundError" "$work/run-dir.txt.unix" && grep -qxF "hidden: winsound ModuleNotFoundError" "$work/run-file.txt.unix"'
check "and there with it" 'grep -qxF "hidden: winsound loaded" "$work/run-whole.txt.unix"'

echo "library packing checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
