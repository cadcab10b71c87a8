#!/usr/bin/env bash
# The packer takes only the project into the application and never harms its
# input. On a project made here (a package, a --path library, a virtual
# environment folder, links leading out of the project and the --path, a link
# inside) and a copy of the CPython distribution:
# - a folder holding pyvenv.cfg is imported from as a virtual environment, never
#   packed as data;
# - a file or directory link leading outside is left out with a warning naming
#   link and target, and taken in with --follow-links (the packed application,
#   run under Wine, reads what it brought); a link inside works as before;
# - an output that is or lies inside an input (the distribution, a --path,
#   --tcltk, the project but for an output folder of its own), an existing file
#   that no earlier pack wrote, a --contents-dir leading outside the output's
#   directory: each refused, with nothing written and no directory made;
# - an earlier output is replaced; a pack that fails (a syntax error, a write
#   that fails half-way) leaves it as it was.
# After every case the sha256 of every input file is compared with the start.
#   tests/host/pack_input_safety_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"

# ---- The input, made here ---------------------------------------------------
dist="$work/dist-copy" && cp -r "$embed" "$dist"
proj="$work/proj" site="$work/site" outside="$work/outside" tcltk="$work/tcltk"
mkdir -p "$proj/pkg" "$proj/venv/Lib/site-packages" "$proj/venv/Scripts" "$site/extlib" "$outside/shared" \
    "$tcltk/bin" "$work/elsewhere"
cat > "$proj/main.py" <<'EOF'
import os
import extlib
import pkg
base = os.path.dirname(pkg.__file__)
for name in ("data.txt", "alias.txt", "secret.txt", "shared/s.txt"):
    path = os.path.join(base, *name.split("/"))
    print(name, open(path).read().strip() if os.path.exists(path) else "absent")
res = os.path.join(os.path.dirname(extlib.__file__), "res.txt")
print("extlib", extlib.VALUE, open(res).read().strip() if os.path.exists(res) else "absent")
EOF
echo 'VALUE = 1' > "$proj/pkg/__init__.py"
printf 'def twice(x):\n    return 2 * x\n' > "$proj/pkg/util.py"
echo 'project data' > "$proj/pkg/data.txt"
ln -s data.txt "$proj/pkg/alias.txt"
echo 'top secret' > "$outside/secret.txt"
echo 'shared file' > "$outside/shared/s.txt"
ln -s "$outside/secret.txt" "$proj/pkg/secret.txt"
ln -s "$outside/shared" "$proj/pkg/shared"
printf 'home = C:\\Python38\nversion = 3.8.1\n' > "$proj/venv/pyvenv.cfg"
echo 'import os' > "$proj/venv/Lib/site-packages/vmod.py"
echo 'not a program' > "$proj/venv/Scripts/python.exe"
echo 'VALUE = "ext"' > "$site/extlib/__init__.py"
ln -s "$outside/secret.txt" "$site/extlib/res.txt"
echo 'not a DLL' > "$tcltk/bin/tcl86.dll"

# Every input's entries (links with their targets) and the sha256 of its files.
snapshot() {
    local dir
    for dir in "$proj" "$dist" "$site" "$outside" "$tcltk"; do
        (cd "$dir" && find . -printf '%y %p %l\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
    done
}
snapshot > "$work/inputs.before"
inputs_unchanged() { snapshot > "$work/inputs.after" && cmp -s "$work/inputs.before" "$work/inputs.after"; }
tree_sums() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

pack=("$native/bin/vandrel-pack" --python-embed "$dist" --project "$proj" --path "$site")

# ---- What is gathered -------------------------------------------------------
out="$work/out"
"${pack[@]}" --output "$out/app.exe" > "$work/pack-1.txt" 2>&1
status=$?
check "a pack with a virtual environment and links succeeds (status $status: $(shown "$work/pack-1.txt"))" \
    '[ $status -eq 0 ] && [ -f "$out/app.exe" ]'
check "the virtual environment is named, imported from and not packed as data" \
    'grep -q "^vandrel-pack: $proj/venv is a virtual environment inside the project: not packed as data" "$work/pack-1.txt" &&
     [ ! -e "$out/lib/venv" ] && grep -q "^modules: 2 from the project, 1 from $site, 0 from $proj/venv/Lib/site-packages" "$work/pack-1.txt" &&
     grep -q "not imported from $proj/venv/Lib/site-packages (vmod)" "$work/pack-1.txt"'
check "a file link leading outside is named with its target and left out" \
    'grep -q "warning: $proj/pkg/secret.txt is a link to $outside/secret.txt, outside $proj: it is left out (--follow-links takes it in)" "$work/pack-1.txt" &&
     [ ! -e "$out/lib/pkg/secret.txt" ]'
check "a directory link leading outside is named with its target and left out" \
    'grep -q "warning: $proj/pkg/shared is a link to $outside/shared, outside $proj: it is left out" "$work/pack-1.txt" &&
     [ ! -e "$out/lib/pkg/shared" ]'
check "a link in a --path library leading outside the --path is named and left out" \
    'grep -q "warning: $site/extlib/res.txt is a link to $outside/secret.txt, outside $site: it is left out" "$work/pack-1.txt" &&
     [ ! -e "$out/lib/extlib/res.txt" ]'
check "nothing of the outside's files is in the output" '! grep -rqa -e "top secret" -e "shared file" "$out"'
check "a link inside the project works as before: the file it names, under its own name" \
    '[ "$(cat "$out/lib/pkg/alias.txt" 2>/dev/null)" = "project data" ] && ! grep -q "alias.txt" "$work/pack-1.txt"'
check "the inputs are unchanged" inputs_unchanged

"${pack[@]}" --output "$out/app.exe" --follow-links > "$work/pack-2.txt" 2>&1
status=$?
check "--follow-links over the earlier output succeeds (status $status: $(shown "$work/pack-2.txt"))" \
    '[ $status -eq 0 ] && ! grep -q "is a link to" "$work/pack-2.txt" && [ ! -e "$out/app.exe.previous" ]'
check "--follow-links takes in the file link, the directory link's files and the --path's link" \
    '[ "$(cat "$out/lib/pkg/secret.txt")" = "top secret" ] && [ "$(cat "$out/lib/pkg/shared/s.txt")" = "shared file" ] &&
     [ "$(cat "$out/lib/extlib/res.txt")" = "top secret" ]'
check "--follow-links still leaves the virtual environment out" '[ ! -e "$out/lib/venv" ]'
check "the inputs are unchanged" inputs_unchanged

WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" "$here/scripts/wine-run" "$build/bin/vdl-run.exe" "$out/app.exe" \
    2>&1 | tr -d '\r' > "$work/run.txt"
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
check "the replaced output runs and reads what the links brought ($(shown "$work/run.txt"))" \
    'grep -q "^data.txt project data$" "$work/run.txt" && grep -q "^alias.txt project data$" "$work/run.txt" &&
     grep -q "^secret.txt top secret$" "$work/run.txt" && grep -q "^shared/s.txt shared file$" "$work/run.txt" &&
     grep -q "^extlib ext top secret$" "$work/run.txt" && grep -q "^exit code 0 " "$work/run.txt"'

# ---- A pack that fails leaves the earlier output as it was ------------------
tree_sums "$out" > "$work/out.before"
broken="$work/broken" && cp -r "$proj" "$broken" && rm -rf "$broken/venv"
printf 'def f(:\n    pass\n' > "$broken/pkg/util.py"
"$native/bin/vandrel-pack" --python-embed "$dist" --project "$broken" --path "$site" --output "$out/app.exe" \
    > "$work/pack-broken.txt" 2>&1
status=$?
check "a syntax error over an earlier output stops the pack (status $status) and leaves the output as it was" \
    '[ $status -ne 0 ] && grep -q "SyntaxError" "$work/pack-broken.txt" && tree_sums "$out" | cmp -s "$work/out.before" -'
echo 'not an executable' > "$work/not-a-launcher.exe"
"${pack[@]}" --output "$out/app.exe" --launcher "$work/not-a-launcher.exe" --version 1.2.3.4 \
    > "$work/pack-halfway.txt" 2>&1
status=$?
check "a write that fails half-way (status $status: $(shown "$work/pack-halfway.txt")) puts back the earlier output's files" \
    '[ $status -ne 0 ] && grep -q "cannot write" "$work/pack-halfway.txt" && tree_sums "$out" | cmp -s "$work/out.before" -'
check "the inputs are unchanged" inputs_unchanged

# ---- Outputs that would harm the input: refused before anything is written ---
plain_text="a user's file" && echo "$plain_text" > "$work/plain.exe"
mkdir -p "$work/fresh/lib/pkg" "$work/linked" "$work/linked2" "$proj/dist" "$proj/lib"
echo "a user's data" > "$work/fresh/lib/pkg/data.txt"
echo "notes" > "$proj/dist/notes.txt" && echo "X = 1" > "$proj/lib/__init__.py"
ln -s "$proj" "$work/linked/lib"
ln -s "$work/elsewhere" "$work/linked2/lib"
snapshot > "$work/inputs.before"
tree_sums "$work/fresh" > "$work/fresh.before"
tree_sums "$work/elsewhere" > "$work/elsewhere.before"
# name | what must not appear afterwards ("-": nothing) | expected message | arguments
while IFS='|' read -r name absent message arguments; do
    [ -z "$name" ] && continue
    eval "args=($arguments)"
    "${pack[@]}" "${args[@]}" > "$work/refused.txt" 2>&1
    status=$?
    check "$name: refused (status $status: $(shown "$work/refused.txt"))" \
        '[ $status -ne 0 ] && grep -q -- "$message" "$work/refused.txt"'
    check "$name: nothing written, no directory made, the inputs unchanged" \
        '{ [ "$absent" = - ] || [ ! -e "$absent" ]; } && inputs_unchanged &&
         [ "$(cat "$work/plain.exe")" = "$plain_text" ] && tree_sums "$work/fresh" | cmp -s "$work/fresh.before" - &&
         tree_sums "$work/elsewhere" | cmp -s "$work/elsewhere.before" -'
done <<EOF
--output is the distribution's python.exe|-|python.exe: the output would write into the distribution|--output "$dist/python.exe"
--output is a project source file|-|main.py exists and is no output of vandrel-pack: it is not replaced|--output "$proj/main.py"
--output inside the distribution|$dist/out|the output would write into the distribution|--output "$dist/out/app.exe"
--output in the distribution with --contents-dir .|-|app.exe: the output would write into the distribution|--output "$dist/app.exe" --contents-dir .
--output inside a --path|$site/out|the output would write into the --path directory|--output "$site/out/app.exe"
--output inside the --tcltk directory|$tcltk/out|the output would write into the --tcltk directory|--output "$tcltk/out/app.exe" --tcltk "$tcltk"
--output an unrelated existing file|-|plain.exe exists and is no output of vandrel-pack: it is not replaced|--output "$work/plain.exe"
an existing file at a home file's place|$work/fresh/app.exe|fresh/lib/pkg/data.txt exists and was not written by vandrel-pack|--output "$work/fresh/app.exe"
--output in the project with a folder of the project as its contents|-|the contents directory lies inside the project and is no earlier output's|--output "$proj/dist/app.exe" --contents-dir .
--output in the project, its lib a package of the project|$proj/app.exe|the contents directory lies inside the project|--output "$proj/app.exe"
--contents-dir ..\\..|$work/cd1|--contents-dir ..\\\\..: not a plain relative directory name|--output "$work/cd1/app.exe" --contents-dir '..\\..'
--contents-dir ../x|$work/cd2|^vandrel-pack: --contents-dir ../x: |--output "$work/cd2/app.exe" --contents-dir ../x
--contents-dir absolute|$work/cd3|^vandrel-pack: --contents-dir $work/abs: |--output "$work/cd3/app.exe" --contents-dir "$work/abs"
--contents-dir naming the project|$work/app.exe|the output would be the project|--output "$work/app.exe" --contents-dir proj
--contents-dir a link to the project|$work/linked/app.exe|--contents-dir lib: leads to $proj, outside the output's directory|--output "$work/linked/app.exe"
--contents-dir a link outside the output's directory|$work/linked2/app.exe|--contents-dir lib: leads to $work/elsewhere, outside the output's directory|--output "$work/linked2/app.exe"
EOF
rm -rf "$proj/dist" "$proj/lib"

echo "host checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
