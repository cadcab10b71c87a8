#!/usr/bin/env bash
# Packs an application from a .py source with vandrel-pack (compiled by the
# CPython distribution's own interpreter under Wine) and runs it from a Unix
# shell with its output piped, as a user of the build host would.
#
# It also records a Wine limitation: a windowed program whose standard output
# is redirected to a regular file from the Unix side gets handles on which
# GetFileInformationByHandle fails, so Python's start-up ("init_sys_streams")
# fails; the distribution's own pythonw.exe fails the same way.
#   tests/host/pack_from_source_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
cat > "$work/main.py" <<'PY'
import os, sys
with open(os.path.join(sys._JOVPASS, "report.txt"), "w") as f:
    f.write("started stdout=%s stderr=%s\n" % (sys.stdout is None, sys.stderr is None))
PY
head -c 64 /dev/zero > "$work/modules.pyz"

"$native/bin/vandrel-pack" --launcher "$build/bin/vandrelw.exe" --output "$work/app/app.exe" \
    --python-embed "$embed" --pyz "modules.pyz=$work/modules.pyz" --compress --script "main=$work/main.py" >/dev/null
check "vandrel-pack compiles main.py and lays out the home" '[ -f "$work/app/app.exe" ] && [ -f "$work/app/base_library.zip" ]'

"$here/scripts/wine-run" "$work/app/app.exe" 2>&1 < /dev/null | cat > "$work/out.txt"
status=${PIPESTATUS[0]}
check "exit code 0 with output piped (got $status: $(head -c 300 "$work/out.txt"))" '[ $status -eq 0 ]'
check "the script ran ($(cat "$work/app/report.txt" 2>/dev/null))" \
    'grep -q "^started stdout=False stderr=False" "$work/app/report.txt" 2>/dev/null'

# For the record, output redirected to files: the application and pythonw.exe.
rm -f "$work/app/report.txt"
"$here/scripts/wine-run" "$work/app/app.exe" > "$work/out1.txt" 2> "$work/err1.txt" < /dev/null
echo "note: with output redirected to files the application exits with $? $(grep -ao 'init_sys_streams[^\r]*' "$work/err1.txt" | head -1)"
"$here/scripts/wine-run" "$embed/pythonw.exe" -c "pass" > "$work/out2.txt" 2> "$work/err2.txt" < /dev/null
echo "note: so does pythonw.exe: $? $(grep -ao 'init_sys_streams[^\r]*' "$work/err2.txt" | head -1)"

echo "host checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
