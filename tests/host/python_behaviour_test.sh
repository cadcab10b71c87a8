#!/usr/bin/env bash
# A packed application behaves as its script does under python.exe. The fixture
# project tests/host/fixtures/behaviour (a package with a plugin package, a
# module also read as data, a template folder of .py files) is packed on the
# real CPython distribution three ways and run under Wine, one case a run:
#   dir     one directory, sources packed, output log in the default place;
#   file    one file, sources packed, --windowed-output logs\behave.log;
#   nosrc   one directory, --no-source --py-data shop/example.py,
#           --windowed-output none.
# The cases: source lines in tracebacks, logging, warnings, inspect and the
# exception dialog; pkgutil over a package and over the home; .py files read
# as data; sys.frozen; a spawn Pool and a Process with and without
# freeze_support(); a start without standard handles whose output lands in
# the log (rotated at 1 MiB), or is discarded when the log cannot be written.
#   tests/host/python_behaviour_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
fixture="$here/tests/host/fixtures/behaviour"
pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$fixture")
winpath() { echo "Z:${1//\//\\}"; }
# The wine prefix's user profile, where %LOCALAPPDATA% points.
local_app_data="$VDL_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"

# ---- Packing -------------------------------------------------------------------
mkdir -p "$work/tmp"
"${pack[@]}" --output "$work/dir/behave.exe" > "$work/pack-dir.txt" 2>&1
"${pack[@]}" --output "$work/file/behave.exe" --onefile --windowed-output 'logs\behave.log' \
    --option "vdl-runtime-tmpdir $(winpath "$work/tmp")" > "$work/pack-file.txt" 2>&1
"${pack[@]}" --output "$work/nosrc/behave.exe" --no-source --py-data shop/example.py --windowed-output none \
    > "$work/pack-nosrc.txt" 2>&1
for variant in dir file nosrc; do
    check "$variant: packs ($(tail -c 300 "$work/pack-$variant.txt"))" '[ -f "$work/$variant/behave.exe" ]'
done
check "the template folder's .py is a data file beside its package" '[ -f "$work/dir/lib/shop/templates/page.py" ]'
check "a module's .py is not on disk unless asked for" \
    '[ ! -e "$work/dir/lib/shop/example.py" ] && [ -f "$work/nosrc/lib/shop/example.py" ]'
check "the summary says whether sources travel" \
    'grep -q "with their sources" "$work/pack-dir.txt" && grep -q "without sources" "$work/pack-nosrc.txt"'

# ---- Running: one case a run ------------------------------------------------------
# Each run: BUILD CASE [ARGUMENT] [-- vdl-run flags]; its output in
# $work/out/BUILD-CASE.txt. The pool cases count the processes' starts in a
# file; a start beyond the twelfth ends itself at once (a runaway chain of
# children cannot grow), and the wineserver ends every process afterwards.
mkdir -p "$work/out" "$local_app_data"
rm -rf "$local_app_data/behave"
mkdir -p "$work/readonly"
cat > "$work/runs.txt" <<EOF
dir traceback
dir fail
dir inspect
dir warning
dir plugins
dir data
dir frozen
dir layout
dir pool $(winpath "$work/starts-dir-pool.txt")
dir pool-freeze $(winpath "$work/starts-dir-pool-freeze.txt")
dir output
dir output-nostdio -- --no-stdio
file traceback
file fail
file inspect
file warning
file plugins
file data
file frozen
file layout
file pool $(winpath "$work/starts-file-pool.txt")
file pool-freeze $(winpath "$work/starts-file-pool-freeze.txt")
file output-nostdio -- --no-stdio
nosrc traceback
nosrc fail
nosrc inspect
nosrc data
nosrc output-nostdio -- --no-stdio
EOF
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    run="$1/bin/vdl-run.exe"; work="$2"; wine_run="$3/scripts/wine-run"; logs="$4/behave"
    while read -r variant case argument rest; do
        flags=()
        [ "$argument" = "--" ] && { rest="-- $rest"; argument=""; }
        [ -n "$rest" ] && read -r -a flags <<< "${rest#-- }"
        "$wine_run" "$run" --timeout 90 "${flags[@]}" "$work/$variant/behave.exe" "${case%-nostdio}" $argument \
            < /dev/null > "$work/out/$variant-$case.txt" 2>&1
        [ "$variant-$case" = dir-output ] && ls -A "$logs" > "$work/log-after-pipes.txt" 2>&1
        # The default log of the "dir" build: its first run without standard
        # handles, then one of more than 1 MiB, then one that cannot write it.
        if [ "$variant-$case" = dir-output-nostdio ]; then
            cp -r "$logs" "$work/log-default"
            "$wine_run" "$run" --no-stdio "$work/dir/behave.exe" output 1100 > "$work/out/dir-output-big.txt" 2>&1
            cp -r "$logs" "$work/log-rotated"
            rm -rf "$logs" && echo "a file where the log directory belongs" > "$logs"
            "$wine_run" "$run" --no-stdio "$work/dir/behave.exe" output > "$work/out/dir-output-blocked.txt" 2>&1
            rm -f "$logs"
        fi
    done < "$work/runs.txt"
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$work" "$here" "$local_app_data"
for f in "$work"/out/*.txt; do tr -d '\r' < "$f" > "${f%.txt}.unix"; done
out() { echo "$work/out/$1.unix"; }
has() { grep -qF -- "$2" "$(out "$1")"; }       # run, fixed text
exit_code() { grep -q "^exit code $2 " "$(out "$1")"; }

# ---- Sources: tracebacks, logging, the dialog, inspect, warnings -----------------
raise_line='    raise ValueError("price below zero: %s" % price)'
for variant in dir file; do
    check "$variant: traceback.format_exc and logging.exception show both frames' source lines" \
        '[ "$(grep -cF -- "$raise_line" "$(out $variant-traceback)")" = 2 ] &&
         [ "$(grep -cF -- "    pricing.total([3, -1])" "$(out $variant-traceback)")" = 2 ] && exit_code $variant-traceback 0'
    check "$variant: the exception dialog and the printout show the source lines, exit code 1" \
        'has $variant-fail "  text box:" && [ "$(grep -cF -- "$raise_line" "$(out $variant-fail)")" = 2 ] &&
         [ "$(grep -cF -- "    pricing.total([-5])" "$(out $variant-fail)")" = 2 ] && exit_code $variant-fail 1'
    check "$variant: inspect.getsource gives the function, inspect.stack the line" \
        'has $variant-inspect "def total(prices):" && has $variant-inspect "    \"\"\"Adds up the prices, refusing" &&
         has $variant-inspect "context ['"'"'    print(\"context %s\" % inspect.stack()[0].code_context)\n'"'"']"'
    check "$variant: a warning shows its source line" \
        'has $variant-warning "UserWarning: discount() is going away" &&
         has $variant-warning "  warnings.warn(\"discount() is going away\", UserWarning)"'
done
check "nosrc: tracebacks and the dialog without source lines, nothing else changes" \
    'has nosrc-traceback "ValueError: price below zero: -1" && ! has nosrc-traceback "$raise_line" &&
     exit_code nosrc-traceback 0 && has nosrc-fail "  text box:" && ! has nosrc-fail "$raise_line" &&
     exit_code nosrc-fail 1'
check "nosrc: inspect.getsource fails as it does without a .py file" \
    'has nosrc-inspect "getsource: OSError: could not get source code" && has nosrc-inspect "context None"'

# ---- pkgutil, .py files as data, sys.frozen -----------------------------------------
for variant in dir file; do
    check "$variant: pkgutil lists the plugin package's module and subpackage" \
        'has $variant-plugins "plugins ['"'"'alpha'"'"', '"'"'beta'"'"']"'
    check "$variant: walk_packages walks the whole package, each module once" \
        'has $variant-plugins "walked ['"'"'shop.example'"'"', '"'"'shop.plugins'"'"', '"'"'shop.plugins.alpha'"'"', '"'"'shop.plugins.beta'"'"', '"'"'shop.plugins.beta.extra'"'"', '"'"'shop.pricing'"'"']"'
    check "$variant: the home as a sys.path entry lists the archive's and the real modules, each once" \
        'has $variant-plugins "top ['"'"'_socket'"'"', '"'"'select'"'"', '"'"'shop'"'"'] once True"'
    check "$variant: a module's .py through importlib.resources and pkgutil.get_data, a template's through open()" \
        'has $variant-data "resources '"'"'GREETING = \"welcome to the shop\"'"'"'" &&
         has $variant-data "is_resource True" && has $variant-data "get_data b'"'"'GREETING" &&
         has $variant-data "open '"'"'TITLE = \"{title}\"'"'"'" && has $variant-data "template module {title}"'
    check "$variant: sys.frozen is True" 'has $variant-frozen "frozen True"'
    check "$variant: a package's __file__ is its __init__.py, a namespace package's __path__ its directory" \
        'has $variant-layout "package file True" && has $variant-layout "namespace path True" &&
         has $variant-layout "namespace files ['"'"'page.py'"'"']"'
done
check "nosrc: --py-data makes a module's .py a file beside it" \
    'has nosrc-data "resources '"'"'GREETING" && has nosrc-data "open '"'"'TITLE" && exit_code nosrc-data 0'

# ---- multiprocessing ------------------------------------------------------------------
for variant in dir file; do
    for case in pool pool-freeze; do
        starts="$work/starts-$variant-$case.unix"
        tr -d '\r' < "${starts%.unix}.txt" > "$starts" 2>/dev/null
        check "$variant $case: Pool.map and a Process work in frozen children of their own" \
            'has $variant-$case "squares [0, 1, 4, 9, 16, 25]" && has $variant-$case "children frozen [True]" &&
             has $variant-$case "children are others True" && has $variant-$case "children share the home True" &&
             has $variant-$case "process exit code 0" && exit_code $variant-$case 0'
        check "$variant $case: the main code ran once, three children started, the Process ran ($(tr '\n' ' ' < "$starts" 2>/dev/null))" \
            '[ "$(grep -c "^main " "$starts")" = 1 ] && [ "$(grep -c "^start " "$starts")" = 3 ] &&
             grep -q "^process [0-9]* frozen=True$" "$starts"'
    done
done
check "file: every one-file home was removed ($(ls -A "$work/tmp" | tr '\n' ' '))" '[ -z "$(ls -A "$work/tmp")" ]'

# ---- Output of a windowed application --------------------------------------------------
log_has() { grep -qF -- "$1" "$log"; }
expect_log() { # label, log file
    log=$2
    check "$1" 'log_has "written to stdout" && log_has "printed ünïcode" && log_has "written to stderr" &&
        log_has "WARNING logged warning" && log_has "Exception in thread Thread-1:" &&
        log_has "    raise RuntimeError(\"thread failed\")" &&
        log_has "  warnings.warn(\"discount() is going away\", UserWarning)"'
}
check "dir: with standard handles the streams are left alone, no log ($(cat "$work/log-after-pipes.txt"))" \
    'has dir-output "written to stdout" && has dir-output "WARNING logged warning" &&
     grep -q "No such file" "$work/log-after-pipes.txt"'
check "dir: without standard handles the application still ends with 0" 'exit_code dir-output-nostdio 0'
expect_log "dir: prints, stderr, logging, a thread's exception and a warning land in %LOCALAPPDATA%\\behave\\behave.log" \
    "$work/log-default/behave.log"
check "dir: at 1 MiB the log becomes behave.log.1 and a new one starts" \
    '[ "$(stat -c %s "$work/log-rotated/behave.log.1")" -ge 1048576 ] &&
     [ "$(stat -c %s "$work/log-rotated/behave.log")" -lt 1048576 ] && grep -q "^y" "$work/log-rotated/behave.log" &&
     exit_code dir-output-big 0'
check "dir: a log that cannot be written is no failure" 'exit_code dir-output-blocked 0'
check "file: output goes to the --windowed-output file beside the executable" 'exit_code file-output-nostdio 0'
expect_log "file: and holds everything" "$work/file/logs/behave.log"
check "nosrc: --windowed-output none writes nothing and does not fail" \
    'exit_code nosrc-output-nostdio 0 && [ ! -e "$local_app_data/behave" ] && [ -z "$(ls -A "$work/nosrc/logs" 2>/dev/null)" ]'

if [ $failed -ne 0 ]; then
    for f in "$work"/out/*.unix; do echo "--- $f"; head -40 "$f"; done
fi
echo "python behaviour checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
