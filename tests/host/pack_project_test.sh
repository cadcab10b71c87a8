#!/usr/bin/env bash
# Packs the fixture project (tests/host/fixtures/project: a package with a
# subpackage, relative imports, a namespace package and a data file read
# through importlib.resources) with one command, as one directory and as one
# file, on the real CPython distribution, and runs both under Wine with vdl-run:
# the modules come from the PYZ, the data file is read, the exit code passes,
# and the exception dialog names the project's file and line. Then the input
# errors: a syntax error, a name the launcher would refuse, a missing entry
# script, each leaving no output; two packs of the same input are byte-equal;
# --tree adds a directory in name order with backslash names.
#   tests/host/pack_project_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
fixture="$here/tests/host/fixtures/project"
pack=("$native/bin/vandrel-pack" --python-embed "$embed")

# ---- Packing -------------------------------------------------------------
"${pack[@]}" --project "$fixture" --output "$work/dir/app.exe" > "$work/pack-dir.txt" 2>&1
check "one-directory pack succeeds ($(tail -c 300 "$work/pack-dir.txt"))" '[ -f "$work/dir/app.exe" ]'
check "the data file and the runtime are in the home (the contents directory lib)" \
    '[ -f "$work/dir/lib/app/greeting.txt" ] && [ -f "$work/dir/lib/base_library.zip" ] && [ -f "$work/dir/lib/python38.dll" ]'
check "the fixture's imports all resolve: no warnings ($(grep warning "$work/pack-dir.txt" | head -3))" \
    '! grep -q "warning" "$work/pack-dir.txt"'
project_sources=$(cd "$work/dir" && find . -name '*.py' -o -name '*.pyc' -o -name '__pycache__')
check "no .py or .pyc of the project on disk (found: ${project_sources:-none})" '[ -z "$project_sources" ]'

"${pack[@]}" --project "$fixture" --output "$work/file/app.exe" --onefile > "$work/pack-file.txt" 2>&1
check "one-file pack writes the executable alone ($(ls -A "$work/file" 2>/dev/null | tr '\n' ' '))" \
    '[ "$(ls -A "$work/file")" = app.exe ]'

"${pack[@]}" --project "$fixture" --output "$work/file2/app.exe" --onefile > /dev/null 2>&1
check "two one-file packs of the same input are byte-identical" 'cmp -s "$work/file/app.exe" "$work/file2/app.exe"'

# ---- Bad input: a message naming the file and the cause, no output ------------
broken="$work/broken" && cp -r "$fixture" "$broken"
printf 'x = 1\n\ndef f(:\n    pass\n' > "$broken/app/broken.py"
"${pack[@]}" --project "$broken" --output "$work/bad1/app.exe" > "$work/bad1.txt" 2>&1
status=$?
check "a syntax error stops the pack (status $status)" '[ $status -ne 0 ]'
check "its message names the file, the line and the cause ($(tr '\n' ' ' < "$work/bad1.txt"))" \
    'grep -q "broken/app/broken.py: line 3: SyntaxError: invalid syntax" "$work/bad1.txt"'
check "and nothing is written" '[ ! -e "$work/bad1" ]'

# Programs that python.exe's Wine session starts inherit its standard error and
# may hold it long after python.exe has ended: the packer relays python.exe's
# messages and goes on when python.exe ends. Here each run of the Wine command
# leaves a process behind that holds standard error for 90 s; the pack must
# end (within 60 s) while those still run, with the compiler's message.
cat > "$work/wine-holding" <<EOF
#!/usr/bin/env bash
sleep 90 < /dev/null > /dev/null &
echo \$! >> "$work/holders"
exec "$here/scripts/wine-run" "\$@"
EOF
chmod +x "$work/wine-holding"
VANDREL_WINE="$work/wine-holding" timeout 60 "${pack[@]}" --project "$broken" --output "$work/bad1h/app.exe" \
    > "$work/bad1h.txt" 2>&1
status=$?
holders_alive=0
for holder in $(cat "$work/holders" 2>/dev/null); do kill -0 "$holder" 2>/dev/null && holders_alive=$((holders_alive + 1)); done
check "with standard error held by what Wine left running, the pack ends while that still runs ($holders_alive of 2)" \
    '[ "$holders_alive" -eq 2 ]'
check "and its message still comes through (status $status: $(shown "$work/bad1h.txt"))" \
    '[ $status -ne 0 ] && [ $status -ne 124 ] && grep -q "broken/app/broken.py: line 3: SyntaxError: invalid syntax" "$work/bad1h.txt"'
for holder in $(cat "$work/holders" 2>/dev/null); do kill "$holder" 2>/dev/null; done

refused="$work/refused" && cp -r "$fixture" "$refused"
: > "$refused/app/aux.txt"
mkdir -p "$work/bad2"
"${pack[@]}" --project "$refused" --output "$work/bad2/app.exe" > "$work/bad2.txt" 2>&1
status=$?
check "a name the launcher refuses stops the pack (status $status: $(tr '\n' ' ' < "$work/bad2.txt"))" \
    '[ $status -ne 0 ] && grep -q "refused/app/aux.txt: the name app\\\\aux.txt would be refused" "$work/bad2.txt"'
check "and leaves the output directory as it was" '[ -z "$(ls -A "$work/bad2")" ]'

"${pack[@]}" --project "$fixture" --script missing.py --output "$work/bad3/app.exe" > "$work/bad3.txt" 2>&1
status=$?
check "a missing entry script stops the pack ($(tr '\n' ' ' < "$work/bad3.txt"))" \
    '[ $status -ne 0 ] && grep -q "missing.py: no such entry script" "$work/bad3.txt" && [ ! -e "$work/bad3" ]'

# ---- --tree -----------------------------------------------------------------
mkdir -p "$work/tree/b" "$work/tree/a"
echo 1 > "$work/tree/b/z.txt"; echo 2 > "$work/tree/a/y.txt"; echo 3 > "$work/tree/top.txt"
"$native/bin/vandrel-pack" --launcher "$build/bin/vandrelw.exe" --output "$work/tree.exe" \
    --tree "$work/tree=data\\set" --compress --script main=/dev/null > /dev/null
names=$("$native/bin/vandrel-pack" --list "$work/tree.exe" | awk '$1 == "b" { print $NF }' | tr '\n' ' ')
check "--tree adds every file, sorted, with backslash names ($names)" \
    '[ "$names" = "data\\set\\a\\y.txt data\\set\\b\\z.txt data\\set\\top.txt " ]'

# ---- Running under Wine -----------------------------------------------------
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    run="$1/bin/vdl-run.exe"; work="$2"; wine_run="$3/scripts/wine-run"
    "$wine_run" "$run" "$work/dir/app.exe" 7 > "$work/run-dir.txt" 2>&1
    "$wine_run" "$run" "$work/dir/app.exe" fail > "$work/fail-dir.txt" 2>&1
    "$wine_run" "$run" "$work/file/app.exe" 5 > "$work/run-file.txt" 2>&1
    "$wine_run" "$run" "$work/file/app.exe" fail > "$work/fail-file.txt" 2>&1
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$work" "$here"

for mode in dir:7 file:5; do
    name=${mode%%:*} code=${mode##*:}
    out="$work/run-$name.txt"
    tr -d '\r' < "$out" > "$out.unix"
    check "$name: exit code $code ($(tail -1 "$out.unix"))" 'grep -q "^exit code $code " "$out.unix"'
    check "$name: the modules come from the PYZ, under the home" \
        'grep -q "^loader _PyzLoader$" "$out.unix" && grep -q "^in home True$" "$out.unix" &&
         grep -q "^core.__file__ .*\\\\app\\\\core.py$" "$out.unix"'
    check "$name: subpackage, relative imports and a namespace package work" \
        'grep -q "^helper app.sub.helper sees version 1.0$" "$out.unix" && grep -q "^namespace 12$" "$out.unix"'
    check "$name: the data file is read through importlib.resources" \
        'grep -q "^greeting hello from the data file 1.0$" "$out.unix"'
    fail="$work/fail-$name.txt"
    tr -d '\r' < "$fail" > "$fail.unix"
    check "$name: the exception dialog names the project's file and line, exit code 1" \
        'grep -q "^dialog \"Unhandled exception in script\"" "$fail.unix" &&
         grep -q "File \"[A-Z]:\\\\.*\\\\app\\\\sub\\\\helper.py\", line 12, in explode" "$fail.unix" &&
         grep -q "^exit code 1 " "$fail.unix"'
done
if [ $failed -ne 0 ]; then
    for f in "$work"/run-*.unix "$work"/fail-*.unix; do echo "--- $f"; head -40 "$f"; done
fi

echo "host checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
