#!/usr/bin/env bash
# Figures of the runtime that vandrel-pack's project mode ships: for the demo's
# sample project (examples/hello) and for a project that imports only json,
# the one-file executable's size and its start to the entry script's first
# statement, with the runtime pruned to what the import analysis reached and
# with --whole-runtime. Each start is timed from the launch on the build host
# to the time.time() that the script's first statement prints (one clock).
# Figures only: nothing here fails on a slow result.
#   bench/pack_runtime_bench.sh BUILD NATIVE_BUILD EMBED WORK
set -uo pipefail
build=$1 native=$2 embed=$3 work=$4
here=$(cd "$(dirname "$0")/.." && pwd)
export VANDREL_WINE="$here/scripts/wine-run"
pack=("$native/bin/vandrel-pack" --launcher "$build/bin/vandrelw.exe" --python-embed "$embed")
first_statement='import time; print("first statement %.6f" % time.time())'

mkdir -p "$work/sample" "$work/json"
{ echo "$first_statement"; cat "$here/examples/hello/main.py"; } > "$work/sample/main.py"
cp "$here/examples/hello/data.txt" "$work/sample/"
{ echo "$first_statement"; echo 'import json'; echo 'print(json.dumps({"ok": True}))'; } > "$work/json/main.py"

now() { date +%s.%N; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f MiB", b / 1048576 }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for project in sample json; do
    for runtime in pruned whole; do
        flags=(--onefile)
        [ "$runtime" = whole ] && flags+=(--whole-runtime)
        out="$work/$project-$runtime/app.exe"
        "${pack[@]}" --project "$work/$project" --output "$out" "${flags[@]}" > "$work/$project-$runtime.txt" 2>&1 ||
            { echo "  packing $project ($runtime) failed: $(tail -c 300 "$work/$project-$runtime.txt")"; exit 1; }
        times=""
        "$here/scripts/wine-run" "$out" < /dev/null > /dev/null 2>&1 # the first start warms the caches
        for run in 1 2 3 4 5; do
            start=$(now)
            first=$("$here/scripts/wine-run" "$out" < /dev/null 2>&1 | tr -d '\r' | sed -n 's/^first statement //p')
            times="$times $(awk -v a="$start" -v b="${first:-0}" 'BEGIN { printf "%.0f", (b > 0 ? (b - a) * 1000 : -1) }')"
        done
        printf "  %-6s %-6s one file %s, start to the first statement: median %s ms of%s\n" "$project" "$runtime" \
            "$(mib "$(stat -c %s "$out")")" "$(echo "$times" | median)" "$times"
    done
    left=$(grep -o "[0-9]* runtime files not used ([0-9.]* MiB)" "$work/$project-pruned.txt")
    echo "  $project: pruning left out ${left:-nothing} (aim: smaller and no slower than --whole-runtime)"
done
