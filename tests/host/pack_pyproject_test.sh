#!/usr/bin/env bash
# pyproject.toml as the build file. A project with [project] (name, a PEP 440
# version, description, authors, a dependency from Debian's six, scripts and
# gui-scripts, an entry-point group) and [tool.vandrel] (onefile, path,
# include, icon: paths relative to the file) is packed by vandrel-pack run in
# its directory with only --python-embed, and by vandrel-pack DIR with --output
# overriding the file. The executable runs under Wine: the gui-script's
# function runs and its result is the exit code, importlib.metadata gives the
# project's own version, summary and entry points; its version resource holds
# the padded numbers and the full text. Then a table of faulty files (an
# unknown key, a wrong type, a version that has no four numbers, a dependency
# not installed, a TOML syntax error) and of a directory without any: each
# stops with the file's name and line, writing nothing.
#   tests/host/pack_pyproject_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
"$here/scripts/site-packages" "$work/site" python3-six || { echo "FAILED: no six from Debian's packages"; exit 1; }
proj="$work/proj"
cp -r "$here/tests/host/fixtures/pyproject" "$proj"
python3 "$here/tests/host/make_icon.py" "$proj/app.ico"

(cd "$proj" && "$native/bin/vandrel-pack" --python-embed "$embed") > "$work/pack-here.txt" 2>&1
check "vandrel-pack in the project's directory writes dist/NAME.exe, one file ($(shown "$work/pack-here.txt"))" \
    '[ "$(ls -A "$proj/dist")" = greet-app.exe ] && grep -q "^wrote $proj/dist/greet-app.exe (one file" "$work/pack-here.txt" &&
     ! grep -q "warning" "$work/pack-here.txt"'
"$native/bin/vandrel-pack" "$proj" --python-embed "$embed" --output "$work/cli/app.exe" > "$work/pack-cli.txt" 2>&1
check "vandrel-pack DIR: the command line's --output overrides the file, dist/ stays out ($(shown "$work/pack-cli.txt"))" \
    '[ "$(ls -A "$work/cli")" = app.exe ] && grep -q "^wrote $work/cli/app.exe (one file" "$work/pack-cli.txt" &&
     [ "$(grep -o "[0-9]* data files" "$work/pack-cli.txt")" = "$(grep -o "[0-9]* data files" "$work/pack-here.txt")" ]'

# ---- Faulty build files, and none ----------------------------------------------------------
lines=$(wc -l < "$proj/pyproject.toml")
# variant NAME SED-SCRIPT: a copy of the project whose pyproject.toml is changed so.
variant() {
    rm -rf "$work/$1" && cp -r "$here/tests/host/fixtures/pyproject" "$work/$1" && cp "$proj/app.ico" "$work/$1" &&
        sed -i "$2" "$work/$1/pyproject.toml"
}
variant badkey '$a one-file = true'
variant badtype 's/^onefile = true/onefile = "yes"/'
variant badversion 's/^version = .*/version = "2.5.1.0.7"/'
variant nodependency 's/^dependencies = .*/dependencies = ["six>=1.10", "requests[socks]>=2; os_name == '"'nt'"'"]/'
variant badtoml '$a broken = "unterminated'
mkdir -p "$work/empty"
version_line=$(grep -n '^version' "$proj/pyproject.toml" | cut -d: -f1)
dependency_line=$(grep -n '^dependencies' "$proj/pyproject.toml" | cut -d: -f1)
onefile_line=$(grep -n '^onefile' "$proj/pyproject.toml" | cut -d: -f1)
cases=(
    "an unknown key|badkey|pyproject.toml:$((lines + 1)): \[tool.vandrel\] one-file: not an option of vandrel-pack"
    "a wrong type|badtype|pyproject.toml:$onefile_line: \[tool.vandrel\] onefile: must be true or false"
    "a version with five numbers|badversion|pyproject.toml:$version_line: \[project\] version 2.5.1.0.7: not a version"
    "a dependency not installed|nodependency|pyproject.toml: the dependency \"requests\[socks\]>=2; os_name == 'nt'\" is not installed"
    "a TOML syntax error|badtoml|pyproject.toml:$((lines + 1)): "
    "no pyproject.toml and no --project|empty|nothing to pack: run vandrel-pack in a directory with a pyproject.toml"
)
for row in "${cases[@]}"; do
    IFS='|' read -r label dir message <<< "$row"
    (cd "$work/$dir" && "$native/bin/vandrel-pack" --python-embed "$embed") > "$work/case.txt" 2>&1
    status=$?
    check "$label stops the pack, named ($(shown "$work/case.txt"))" \
        '[ $status -eq 2 ] && grep -q -- "$message" "$work/case.txt" && [ ! -e "$work/$dir/dist" ] &&
         [ "$dir" != empty -o -z "$(ls -A "$work/empty")" ]'
done

# ---- Running, and the version resource -------------------------------------------------------
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/proj/dist/greet-app.exe" < /dev/null > "$3/run.txt" 2>&1
    "$2/scripts/wine-run" "$1/bin/vdl-resources.exe" "$3/proj/dist/greet-app.exe" < /dev/null > "$3/face.txt" 2>&1
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$here" "$work"
tr -d '\r' < "$work/run.txt" > "$work/run.unix"
tr -d '\r' < "$work/face.txt" > "$work/face.unix"
has() { grep -qxF -- "$1" "$work/run.unix"; }
face() { grep -qxF -- "$1" "$work/face.unix"; }
check "the gui-script's function runs first and its result is the exit code ($(shown "$work/run.unix"))" \
    'grep -q "^exit code 7 " "$work/run.unix" && ! grep -q "console entry point" "$work/run.unix"'
check "importlib.metadata gives the project's version, summary and entry points" \
    'has "version: 2.5.1rc1" && has "summary: Greets, packed" && has "gui: greet.app:main" && has "plugin: hello"'
check "the dependency from the environment works" 'has "six: True"'
check "the version resource: numbers padded to four, the full text in the strings ($(shown "$work/face.unix"))" \
    'face "file version: 2.5.1.0" && face "product version: 2.5.1.0" && face "FileVersion: 2.5.1rc1" &&
     face "ProductVersion: 2.5.1rc1" && face "ProductName: greet-app" && face "FileDescription: Greets, packed" &&
     face "CompanyName: Ada Example, Bo"'
check "the icon given in [tool.vandrel], relative to the file" 'face "icon groups: 1"'

echo "pyproject.toml checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
