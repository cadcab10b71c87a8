#!/usr/bin/env bash
# The log of a windowed application is one file for all its processes. The
# behaviour fixture is packed on the real CPython distribution as one
# directory (log in %LOCALAPPDATA%\behave) and as one file (log beside the
# executable) and started under Wine without standard handles, so that its
# output goes to the log. Each run starts from a log directory of its own:
#   workers  four spawn processes write numbered lines across the 1 MiB
#            rotation: every line once in behave.log.1 and behave.log, none
#            split, one rotation, at the limit;
#   append   a second start appends to a log left near the limit by an
#            earlier one, and rotates where the file's real size says;
#   held     lines across the limit while the earlier behave.log.1 cannot be
#            replaced stay in behave.log, which is rotated by the first write
#            after it can;
#   blocked  a writer whose turn is held by another process for longer than
#            it waits still writes its lines and ends.
#   tests/host/windowed_log_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$here/tests/host/fixtures/behaviour")
winpath() { echo "Z:${1//\//\\}"; }
local_app_data="$VDL_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
limit=1048576
worker_lines=3000  # 4 x 3000 lines of 101 bytes: more than 1 MiB, less than 2

mkdir -p "$work/tmp" "$work/out" "$local_app_data"
"${pack[@]}" --output "$work/dir/behave.exe" > "$work/pack-dir.txt" 2>&1
"${pack[@]}" --output "$work/file/behave.exe" --onefile --windowed-output 'logs\behave.log' \
    --option "vdl-runtime-tmpdir $(winpath "$work/tmp")" > "$work/pack-file.txt" 2>&1
for variant in dir file; do
    check "$variant: packs ($(tail -c 300 "$work/pack-$variant.txt"))" '[ -f "$work/$variant/behave.exe" ]'
done

# The log directory of each build, emptied before each run and copied after it.
log_dir() { if [ "$1" = dir ]; then echo "$local_app_data/behave"; else echo "$work/file/logs"; fi; }

# An earlier start's log, 1004 bytes short of the limit: 10372 lines of 101
# bytes (as the log's lines: 99 characters and CR LF).
python3 -c '
import sys
with open(sys.argv[1], "w", newline="\r\n") as f:
    for n in range(10372):
        line = "old line %05d " % n
        f.write(line + "." * (99 - len(line)) + "\n")' "$work/old.log"

WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
for variant in dir file; do
    logs=$(log_dir $variant)
    for case in workers append held blocked; do
        rm -rf "$logs" && mkdir -p "$logs"
        case $case in
            workers) arguments=(log-workers "$worker_lines") ;;
            append) cp "$work/old.log" "$logs/behave.log"; arguments=(log-lines 50) ;;
            held) cp "$work/old.log" "$logs/behave.log"; echo "an earlier log" > "$logs/behave.log.1"
                arguments=(log-held "$(winpath "$logs/behave.log")" 50) ;;
            blocked) arguments=(log-blocked "$(winpath "$logs/behave.log")") ;;
        esac
        xvfb-run -a -s "-screen 0 1280x1024x24" "$here/scripts/wine-run" "$build/bin/vdl-run.exe" --timeout 240 \
            --no-stdio "$work/$variant/behave.exe" "${arguments[@]}" < /dev/null > "$work/out/$variant-$case.txt" 2>&1
        WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
        cp -r "$logs" "$work/$variant-$case"
    done
done
rm -rf "$(log_dir dir)"

# Compares the lines of LOG.1 and LOG with the lines expected (TAG:COUNT for
# COUNT numbered lines, or a whole line): each once, nothing else, both files
# ending with a whole line, LOG.1 at least the limit and less than the limit
# and OVER bytes. Prints what differs.
log_holds() { # log, over, expected...
    python3 - "$limit" "$@" <<'EOF'
import collections, os, sys
limit, log, over, expected = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
want = collections.Counter()
for item in expected:
    tag, _, count = item.partition(":")
    if count.isdigit():
        for n in range(int(count)):
            line = "%s line %05d " % (tag, n)
            want[line + "." * (99 - len(line))] += 1
    else:
        want[item] += 1
problems, texts = [], []
for name in (log + ".1", log):
    if not os.path.exists(name):
        problems.append("no %s" % os.path.basename(name))
        continue
    with open(name, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        problems.append("%s ends inside a line" % os.path.basename(name))
    texts.append(data.decode("utf-8", "replace").replace("\r\n", "\n"))
have = collections.Counter(line for text in texts for line in text.splitlines())
missing, extra = want - have, have - want
if missing:
    problems.append("%d lines missing (%s)" % (sum(missing.values()), sorted(missing)[:2]))
if extra:
    problems.append("%d lines not expected or repeated (%s)" % (sum(extra.values()), sorted(extra)[:2]))
old = os.path.getsize(log + ".1") if os.path.exists(log + ".1") else 0
if not limit <= old < limit + over:
    problems.append("behave.log.1 has %d bytes" % old)
print("; ".join(problems) if problems else "as expected")
sys.exit(1 if problems else 0)
EOF
}
exit_code() { tr -d '\r' < "$work/out/$1.txt" | grep -q "^exit code $2 "; }

for variant in dir file; do
    result=$(log_holds "$work/$variant-workers/behave.log" 101 worker0:$worker_lines worker1:$worker_lines \
        worker2:$worker_lines worker3:$worker_lines "workers' exit codes [0, 0, 0, 0]")
    check "$variant: four processes' lines each once, whole, across one rotation at 1 MiB ($result)" \
        '[ "$result" = "as expected" ] && exit_code $variant-workers 0'
    result=$(log_holds "$work/$variant-append/behave.log" 101 old:10372 main:50)
    check "$variant: a second start rotates a log it finds near the limit in time ($result)" \
        '[ "$result" = "as expected" ] && [ "$(stat -c %s "$work/$variant-append/behave.log")" = 4040 ] &&
         exit_code $variant-append 0'
    # 10 lines fill the log, 40 more go to it while it cannot be rotated: less
    # than 41 lines beyond the limit.
    result=$(log_holds "$work/$variant-held/behave.log" $((41 * 101)) old:10372 held:50 freed:1)
    check "$variant: while behave.log.1 cannot be replaced the log grows, then rotates; nothing lost ($result)" \
        '[ "$result" = "as expected" ] && [ "$(stat -c %s "$work/$variant-held/behave.log")" = 101 ] &&
         exit_code $variant-held 0'
    check "$variant: a writer whose turn does not come writes anyway and ends ($(shown "$work/$variant-blocked/behave.log"))" \
        '[ "$(grep -c "^blocked line 0000[0-2] \.*.$" "$work/$variant-blocked/behave.log")" = 3 ] &&
         grep -q "^blocked writer'"'"'s exit code 0.$" "$work/$variant-blocked/behave.log" &&
         exit_code $variant-blocked 0'
    check "$variant: nothing else is left beside the log ($(ls "$work/$variant-workers" | tr '\n' ' '))" \
        '[ "$(ls "$work/$variant-workers" | tr "\n" " ")" = "behave.log behave.log.1 " ]'
done
check "file: every one-file home was removed ($(ls -A "$work/tmp" | tr '\n' ' '))" '[ -z "$(ls -A "$work/tmp")" ]'

if [ $failed -ne 0 ]; then
    for f in "$work"/out/*.txt; do echo "--- $f"; tr -d '\r' < "$f" | head -20; done
fi
echo "windowed log checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
