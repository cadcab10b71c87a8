#!/usr/bin/env bash
# vandrel-pack.exe, the packer's Windows build, run under Wine: it packs the
# libraries fixture (with Debian's packages as a --path) one-directory and
# one-file, with an icon and version information, into files identical byte
# for byte to those of the Linux build for the same input; the results run.
# It takes Windows paths: a drive letter and backslashes, a project whose
# name is not ASCII, an output path longer than 260 characters, one in the
# \\?\ form, and UNC paths for every input and the output. Its messages reach the console.
#   tests/host/pack_windows_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
winpath() { echo "Z:${1//\//\\}"; }
site="$work/site-packages"
"$here/scripts/site-packages" "$site" || { echo "FAILED: no site-packages from Debian's packages"; exit 1; }
project="$work/Projekt-Grüße"
cp -r "$here/tests/host/fixtures/libraries" "$project"
python3 "$here/tests/host/make_icon.py" "$work/app.ico"
common=(--project "$project" --path "$site" --icon "$work/app.ico" --version 2.0.1.7 --product-name "Grüße")
# Unset for the Windows build: it takes the launcher beside it.
unset VANDREL_LAUNCHER
# pack_windows LOG ARGUMENTS...: the Windows build, host paths given as Windows paths.
pack_windows() {
    local log=$1 argument arguments=()
    shift
    for argument in --python-embed "$embed" "$@"; do
        case $argument in /*) arguments+=("$(winpath "$argument")") ;; *) arguments+=("$argument") ;; esac
    done
    "$here/scripts/wine-run" "$build/bin/vandrel-pack.exe" "${arguments[@]}" < /dev/null 2>&1 | tr -d '\r' > "$log"
}

# ---- The same input through both builds ------------------------------------------------
for variant in dir file; do
    flags=()
    [ "$variant" = file ] && flags=(--onefile)
    VANDREL_LAUNCHER="$build/bin/vandrelw.exe" "$native/bin/vandrel-pack" --python-embed "$embed" "${common[@]}" \
        "${flags[@]}" --output "$work/linux-$variant/app.exe" > "$work/pack-linux-$variant.txt" 2>&1
    pack_windows "$work/pack-windows-$variant.txt" "${common[@]}" "${flags[@]}" --output "$work/windows-$variant/app.exe"
    check "$variant: the Windows build packs ($(shown "$work/pack-windows-$variant.txt"))" \
        '[ -f "$work/windows-$variant/app.exe" ] && grep -q "^wrote Z:.*windows-$variant.app.exe" "$work/pack-windows-$variant.txt"'
    check "$variant: its messages reach the console: the .so warning and the summary" \
        'grep -q "warning: Z:.*_speedups.cpython-311-x86_64-linux-gnu.so: a Linux or macOS binary" "$work/pack-windows-$variant.txt" &&
         grep -q "^modules: 2 from the project, [1-9][0-9]* from Z:" "$work/pack-windows-$variant.txt"'
    check "$variant: the same files, byte for byte, as the Linux build ($(diff -rq "$work/linux-$variant" "$work/windows-$variant" 2>&1 | head -3 | tr '\n' ' '))" \
        '[ -f "$work/linux-$variant/app.exe" ] && diff -r "$work/linux-$variant" "$work/windows-$variant" > /dev/null'
done

# ---- Windows paths ------------------------------------------------------------------------
long="$work/long"
for ((i = 0; i < 9; i++)); do long="$long/directory-with-a-rather-long-name-$i"; done
mkdir -p "$long"
long_win=$(winpath "$long")
extended="\\\\?\\$(winpath "$work/extended/app.exe")"
pack_windows "$work/pack-long.txt" "${common[@]}" --output "$long_win\\app.exe"
check "an output path of ${#long_win} characters: the same files as the short one ($(shown "$work/pack-long.txt"))" \
    '[ ${#long_win} -gt 260 ] && [ -f "$long/app.exe" ] && diff -r "$long" "$work/windows-dir" > /dev/null'
pack_windows "$work/pack-extended.txt" "${common[@]}" --output "$extended" --onefile
check "an output path in the \\\\?\\ form ($(shown "$work/pack-extended.txt"))" '[ -f "$work/extended/app.exe" ]'
# A UNC path: Wine serves \\HOST\SHARE from the prefix's dosdevices/unc/HOST/SHARE.
unc_host="vdltest-$$"
mkdir -p "$VDL_WINEPREFIX/dosdevices/unc/$unc_host" && ln -sfn "$work" "$VDL_WINEPREFIX/dosdevices/unc/$unc_host/share"
unc="\\\\$unc_host\\share"
pack_windows "$work/pack-unc.txt" --project "$unc\\Projekt-Grüße" --path "$unc\\site-packages" --icon "$unc\\app.ico" \
    --version 2.0.1.7 --product-name "Grüße" --output "$unc\\unc\\app.exe"
rm -rf "$VDL_WINEPREFIX/dosdevices/unc/$unc_host"
check "UNC paths ($unc): the same files as with drive letters ($(shown "$work/pack-unc.txt"))" \
    '[ -f "$work/unc/app.exe" ] && diff -r "$work/unc" "$work/windows-dir" > /dev/null'
pack_windows "$work/pack-missing.txt" --project "$project" --script 'shop\missing.py' --output "$work/none/app.exe"
check "a missing entry script is named as given ($(shown "$work/pack-missing.txt"))" \
    'grep -qF "vandrel-pack: shop\\missing.py: no such entry script" "$work/pack-missing.txt" && [ ! -e "$work/none" ]'

# ---- The results run -----------------------------------------------------------------------
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for exe in windows-dir/app.exe windows-file/app.exe extended/app.exe; do
        "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/$exe" < /dev/null 2>&1 | tr -d "\r" > "$3/run-${exe%%/*}.txt"
    done
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$here" "$work"
for run in windows-dir windows-file extended; do
    check "$run: runs ($(shown "$work/run-$run.txt"))" \
        'grep -q "^exit code 0 " "$work/run-$run.txt" && grep -qxF "render: Hello packed!" "$work/run-$run.txt" && grep -qxF "sqlite: 42" "$work/run-$run.txt"'
done

echo "windows packer checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
