#!/usr/bin/env bash
# Environments as users have them. Debian's real packages (scripts/site-packages,
# dateutil among them, whose *.egg-info matches its folder only through
# top_level.txt) as a --path, and a pip-style virtual environment made here
# inside the project (.venv, Windows layout), which the packer imports from and
# never packs as data: a RECORD naming a missing folder, a missing file, a
# __pycache__, a .data folder and ..\..\Scripts\x.exe; a distribution without
# top_level.txt; an editable install through a .pth line and one through a
# finder and an old-style *.egg-link; a plugin offered only through an entry-point group; a module reached
# only by --include-distribution; a dangling link in a package nobody imports;
# extension modules of the project and of a library that load DLLs of the
# distribution the application never reaches otherwise. Packed one-directory
# and one-file and run under Wine. Then a table of packs: --venv with the
# layout of a target made elsewhere, and the errors (a dangling link in a
# package that is packed, an environment of another Python, a --venv that is
# none, a distribution found nowhere).
#   tests/host/pack_environments_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
deb="$work/debian-site"
"$here/scripts/site-packages" "$deb" python3-jinja2 python3-markupsafe python3-certifi python3-idna python3-six \
    python3-dateutil || { echo "FAILED: no site-packages from Debian's packages"; exit 1; }

project="$work/project"
cp -r "$here/tests/host/fixtures/environments" "$project"
mkdir -p "$project/native"
cp "$embed/_sqlite3.pyd" "$project/native/_db.pyd"

# ---- The virtual environment inside the project, pip-style -----------------------------
venv="$project/.venv"
site="$venv/Lib/site-packages"
mkdir -p "$site" "$venv/Scripts"
printf 'home = C:\\Python38\ninclude-system-site-packages = false\nversion = 3.8.1\n' > "$venv/pyvenv.cfg"
echo 'not a program' > "$venv/Scripts/python.exe"
# distribution NAME VERSION [TOP_LEVEL]: its .dist-info, RECORD lines on stdin.
distribution() {
    local info="$site/$1-$2.dist-info"
    mkdir -p "$info"
    printf 'Metadata-Version: 2.1\nName: %s\nVersion: %s\n' "$1" "$2" > "$info/METADATA"
    [ -n "${3:-}" ] && echo "$3" > "$info/top_level.txt"
    cat > "$info/RECORD"
}
mkdir -p "$site/alpha/__pycache__"
echo 'VALUE = "a"' > "$site/alpha/__init__.py"
distribution alpha 1.0 alpha <<'EOF'
alpha/__init__.py,sha256=x,12
alpha/gone.py,sha256=x,10
alpha/__pycache__/__init__.cpython-38.pyc,,
scripts-3.10/alpha-tool,sha256=x,10
alpha-1.0.data/scripts/alpha-run,sha256=x,10
..\..\Scripts\alpha.exe,sha256=x,10
alpha-1.0.dist-info/RECORD,,
EOF
mkdir -p "$site/beta_impl"
echo 'VALUE = "b"' > "$site/beta_impl/__init__.py"
distribution beta 2.0 <<'EOF'
beta_impl/__init__.py,sha256=x,12
EOF
# Editable: gamma through a .pth line, delta through a finder's mapping.
mkdir -p "$work/src-gamma/gamma" "$work/src-delta/delta_source"
echo 'VALUE = "g"' > "$work/src-gamma/gamma/__init__.py"
echo "$work/src-gamma" > "$site/__editable__.gamma-0.1.pth"
distribution gamma 0.1 <<'EOF'
__editable__.gamma-0.1.pth,,
EOF
echo 'VALUE = "d"' > "$work/src-delta/delta_source/__init__.py"
echo 'import __editable___delta_0_2_finder; __editable___delta_0_2_finder.install()' > "$site/__editable__.delta-0.2.pth"
cat > "$site/__editable___delta_0_2_finder.py" <<EOF
import sys
MAPPING = {'delta': '$work/src-delta/delta_source'}
NAMESPACES = {}
def install():
    pass
EOF
distribution delta 0.2 delta <<'EOF'
__editable__.delta-0.2.pth,,
__editable___delta_0_2_finder.py,,
EOF
# An older editable install: an *.egg-link, its metadata beside the sources.
mkdir -p "$work/src-eta/eta" "$work/src-eta/eta.egg-info"
echo 'VALUE = "e"' > "$work/src-eta/eta/__init__.py"
printf 'Metadata-Version: 2.1\nName: eta\nVersion: 0.3\n' > "$work/src-eta/eta.egg-info/PKG-INFO"
printf '%s\n.\n' "$work/src-eta" > "$site/eta.egg-link"
# A plugin nobody imports, offered through an entry-point group.
mkdir -p "$site/epsilon_plugin"
printf 'def hello():\n    return "epsilon"\n' > "$site/epsilon_plugin/__init__.py"
distribution epsilon_plugin 1.0 <<'EOF'
epsilon_plugin/__init__.py,,
EOF
printf '[vandrel.demo]\nepsilon = epsilon_plugin:hello\n' > "$site/epsilon_plugin-1.0.dist-info/entry_points.txt"
echo 'VALUE = "z"' > "$site/zeta_mod.py"
distribution zeta 1.0 <<'EOF'
zeta_mod.py,,
EOF
# A library with an extension module that loads libssl-1_1.dll.
mkdir -p "$site/ssllib"
cp "$embed/_ssl.pyd" "$site/ssllib/_native.pyd"
printf 'import os\nNATIVE = os.path.join(os.path.dirname(__file__), "_native.pyd")\n' > "$site/ssllib/__init__.py"
# Nobody imports it: its dangling link is no concern.
mkdir -p "$site/unused_pkg"
echo '' > "$site/unused_pkg/__init__.py"
ln -s "$work/no-such-file" "$site/unused_pkg/broken.txt"

pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$project" --path "$deb")
"${pack[@]}" --output "$work/dir/app.exe" --entry-point-group vandrel.demo --include-distribution zeta \
    > "$work/pack-dir.txt" 2>&1
check "the environments pack one-directory ($(shown "$work/pack-dir.txt"))" '[ -f "$work/dir/app.exe" ]'
"${pack[@]}" --output "$work/file/app.exe" --onefile --entry-point-group vandrel.demo --include-distribution zeta \
    > "$work/pack-file.txt" 2>&1
check "and one-file ($(shown "$work/pack-file.txt"))" '[ "$(ls -A "$work/file")" = app.exe ]'
"${pack[@]}" --output "$work/plain/app.exe" > "$work/pack-plain.txt" 2>&1
check "and without the plugin options ($(shown "$work/pack-plain.txt"))" '[ -f "$work/plain/app.exe" ]'

lib="$work/dir/lib"
check "the virtual environment inside the project is imported from, said so, not packed as data" \
    'grep -q "project/.venv is a virtual environment inside the project" "$work/pack-dir.txt" &&
     ! grep -q "warning: .*venv" "$work/pack-dir.txt" && [ ! -e "$lib/.venv" ] && [ ! -e "$lib/Scripts" ] &&
     grep -q "^modules: [0-9]* from the project, [1-9][0-9]* from $deb, [1-9][0-9]* from $site" "$work/pack-dir.txt"'
check "Debian dateutil's metadata, matched through top_level.txt, goes along" \
    '[ -f "$lib/python_dateutil-2.8.2.egg-info/top_level.txt" ]'
check "RECORD lines naming nothing there, leading out, a cache or a .data folder are passed over" \
    '[ -d "$lib/alpha-1.0.dist-info" ] && [ ! -e "$lib/scripts-3.10" ] && [ ! -e "$lib/alpha-1.0.data" ] &&
     [ ! -e "$lib/__pycache__" ] && [ ! -e "$lib/alpha/__pycache__" ]'
check "a distribution without top_level.txt is matched through its RECORD" '[ -d "$lib/beta-2.0.dist-info" ]'
check "editable installs bring their metadata, not their .pth files" \
    '[ -d "$lib/gamma-0.1.dist-info" ] && [ -d "$lib/delta-0.2.dist-info" ] && [ -d "$lib/eta.egg-info" ] &&
     ! ls "$lib"/*.pth "$lib"/*.egg-link >/dev/null 2>&1'
check "the DLLs that the project's and a library's extension modules load go in" \
    '[ -f "$lib/sqlite3.dll" ] && [ -f "$lib/libssl-1_1.dll" ] && [ -f "$lib/native/_db.pyd" ] &&
     [ -f "$lib/ssllib/_native.pyd" ] && [ ! -e "$lib/_sqlite3.pyd" ] && [ ! -e "$lib/_ssl.pyd" ]'
check "the plugin and the distribution asked for go in, the summary names the plugin" \
    '[ -d "$lib/epsilon_plugin-1.0.dist-info" ] && [ -d "$lib/zeta-1.0.dist-info" ] &&
     grep -q "^plugins: epsilon_plugin (vandrel.demo)" "$work/pack-dir.txt"'
check "without the options they stay out" \
    '[ ! -e "$work/plain/lib/epsilon_plugin-1.0.dist-info" ] && [ ! -e "$work/plain/lib/zeta-1.0.dist-info" ] &&
     grep -q "not imported from $site (.*epsilon_plugin" "$work/pack-plain.txt"'
check "the package nobody imports is left out, its dangling link ignored" \
    '[ ! -e "$lib/unused_pkg" ] && ! grep -q "broken.txt" "$work/pack-dir.txt"'

# ---- Packs that must stop, and --venv -----------------------------------------------------
other="$work/other" && mkdir -p "$other/bad/brokenlib" "$other/posix/lib/python3.8/site-packages" \
    "$other/old/Lib/site-packages" "$other/novenv" "$other/app"
echo 'import brokenlib, omega' > "$other/app/main.py"
echo '' > "$other/bad/brokenlib/__init__.py"
ln -s "$work/no-such-file" "$other/bad/brokenlib/data.txt"
printf 'home = /usr/bin\nversion_info = 3.8.1.final.0\n' > "$other/posix/pyvenv.cfg"
echo 'VALUE = 1' > "$other/posix/lib/python3.8/site-packages/omega.py"
echo 'VALUE = 1' > "$other/posix/lib/python3.8/site-packages/brokenlib.py"
printf 'version = 3.11.4\n' > "$other/old/pyvenv.cfg"
one=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$other/app")
cases=(
    "--venv with lib/python3.8/site-packages|0|--venv $other/posix|^modules: 0 from the project, 2 from $other/posix/lib/python3.8/site-packages"
    "a dangling link in a package that is packed|2|--path $other/bad --venv $other/posix|brokenlib/data.txt: a link to $work/no-such-file, which does not exist"
    "an environment of another Python|2|--venv $other/old|old: a virtual environment of Python 3.11 (its pyvenv.cfg), but the distribution is Python 3.8"
    "a --venv that is none|2|--venv $other/novenv|--venv $other/novenv: no pyvenv.cfg there: not a virtual environment"
    "a distribution found nowhere|2|--venv $other/posix --include-distribution no-such-dist|--include-distribution no-such-dist: no such distribution"
)
for row in "${cases[@]}"; do
    IFS='|' read -r label expected arguments message <<< "$row"
    read -r -a flags <<< "$arguments"
    rm -rf "$work/case"
    "${one[@]}" "${flags[@]}" --output "$work/case/app.exe" > "$work/case.txt" 2>&1
    status=$?
    if [ "$expected" = 0 ]; then written='[ -f "$work/case/app.exe" ]'; else written='[ ! -e "$work/case" ]'; fi
    check "$label: status $expected ($(shown "$work/case.txt"))" \
        '[ $status -eq $expected ] && grep -q -- "$message" "$work/case.txt" && '"$written"
done

# ---- Running ---------------------------------------------------------------------------
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for variant in dir file plain; do
        "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/$variant/app.exe" < /dev/null > "$3/run-$variant.txt" 2>&1
    done
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$here" "$work"
for variant in dir file; do
    run="$work/run-$variant.txt"
    tr -d '\r' < "$run" > "$run.unix"
    has() { grep -qxF -- "$1" "$run.unix"; }
    check "$variant: exits with 0 ($(shown "$run.unix"))" 'grep -q "^exit code 0 " "$run.unix"'
    check "$variant: dateutil parses, its version by its distribution's name" 'has "dateutil: 2024 2.8.2"'
    check "$variant: the pip-style distributions and editable installs import, with their versions" \
        'has "alpha: a 1.0" && has "beta: b 2.0" && has "gamma: g 0.1" && has "delta: d 0.2" && has "eta: e 0.3"'
    check "$variant: the plugin is found through its group, the asked-for module imports" \
        'has "plugins: epsilon=epsilon" && has "zeta: z"'
    check "$variant: both extension modules load their DLLs" \
        'has "project extension: loaded" && has "library extension: loaded"'
done
tr -d '\r' < "$work/run-plain.txt" > "$work/run-plain.txt.unix"
check "without the options the plugin and the module are missing ($(shown "$work/run-plain.txt.unix"))" \
    'grep -qxF "plugins: none" "$work/run-plain.txt.unix" && grep -qxF "zeta: ModuleNotFoundError" "$work/run-plain.txt.unix"'

echo "environment packing checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
