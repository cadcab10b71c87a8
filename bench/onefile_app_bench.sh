#!/usr/bin/env bash
# A real application's start in both layouts: an entry script that renders a
# template (jinja2), highlights code (pygments), prepares an HTTP request
# (requests, urllib3, idna, certifi, charset detection) and renders a table
# (rich), on Debian's packages of these libraries (scripts/site-packages),
# packed once as one directory and once as one file from the same project.
# Prints, beside the aim of a one-file start at most twice the one-directory
# start, the medians of interleaved runs:
#  - from the launch on the build host to the time.time() that the script's
#    first statement prints (one clock; Wine's own launch included);
#  - from the creation of the first process of the launch to the entry script,
#    as the launch trace (VANDREL_TRACE) tells it, and for the one-file start
#    the median of each step of the trace: where its time goes.
# Figures only: nothing here fails on a slow result.
#   bench/onefile_app_bench.sh BUILD NATIVE_BUILD EMBED WORK [RUNS]
set -uo pipefail
build=$1 native=$2 embed=$3 work=$4 runs=${5:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
export VANDREL_WINE="$here/scripts/wine-run"
pack=("$native/bin/vandrel-pack" --launcher "$build/bin/vandrelw.exe" --python-embed "$embed")
libraries=(python3-jinja2 python3-markupsafe python3-pygments python3-requests python3-urllib3 python3-chardet
    python3-charset-normalizer python3-idna python3-certifi python3-six python3-rich python3-markdown-it python3-mdurl)

if ! "$here/scripts/site-packages" "$work/site-packages" "${libraries[@]}" > /dev/null 2>&1; then
    echo "  skipped: no site-packages from Debian's packages"
    exit 0
fi
mkdir -p "$work/app"
cat > "$work/app/main.py" <<'EOF'
import time; print("first statement %.6f" % time.time())
import io

import jinja2
import pygments
import requests
import rich.console
import rich.table
from pygments.formatters import HtmlFormatter
from pygments.lexers import PythonLexer

page = jinja2.Template("<h1>{{ title }}</h1>{{ body }}").render(title="Report", body="ready")
code = pygments.highlight("def f(x):\n    return x + 1\n", PythonLexer(), HtmlFormatter())
request = requests.Request("GET", "https://example.org/api", params={"q": "start"}).prepare()
console = rich.console.Console(file=io.StringIO(), width=60)
table = rich.table.Table("part", "length")
table.add_row("page", str(len(page)))
table.add_row("code", str(len(code)))
console.print(table)
print("ready", request.url)
EOF

for layout in onedir onefile; do
    flags=()
    [ "$layout" = onefile ] && flags=(--onefile)
    "${pack[@]}" --project "$work/app" --script "$work/app/main.py" --path "$work/site-packages" \
        --output "$work/$layout/app.exe" "${flags[@]}" < /dev/null > "$work/$layout.txt" 2>&1 ||
        { echo "  packing the application ($layout) failed: $(tail -c 300 "$work/$layout.txt")"; exit 1; }
done
modules=$(sed -n 's/^wrote .*(one file: \([0-9]*\) modules in the PYZ.*/\1/p' "$work/onefile.txt")
members=$("$native/bin/vandrel-pack" --list "$work/onefile/app.exe" | awk '$1 == "b" || $1 == "x" || $1 == "Z" || $1 == "n" { n++; s += $3 } END { printf "%d files, %.1f MiB", n, s / 1048576 }')
echo "  the application: ${modules:-?} modules in its PYZ; the one-file build writes $members"

# A wineserver that stays up between the runs: its own start is not the launcher's.
WINEPREFIX="$VDL_WINEPREFIX" wineserver -p5 2>/dev/null
now() { date +%s.%N; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "n/a") }'; }
win_work="Z:${work//\//\\}"
declare -A host trace
for layout in onedir onefile; do # the first start warms the caches
    "$here/scripts/wine-run" "$work/$layout/app.exe" < /dev/null > /dev/null 2>&1
done
for ((run = 1; run <= runs; run++)); do
    for layout in onedir onefile; do
        rm -f "$work/trace-$layout-$run.txt"
        start=$(now)
        first=$(VANDREL_TRACE="$win_work\\trace-$layout-$run.txt" "$here/scripts/wine-run" "$work/$layout/app.exe" \
            < /dev/null 2>&1 | tr -d '\r' | sed -n 's/^first statement //p')
        host[$layout]+=" $(awk -v a="$start" -v b="${first:-0}" 'BEGIN { printf "%.0f", (b > 0 ? (b - a) * 1000 : -1) }')"
        trace[$layout]+=" $(tr -d '\r' < "$work/trace-$layout-$run.txt" 2>/dev/null |
            awk '/ first entry script$/ { printf "%.0f", $1 }')"
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", b / a; else print "n/a" }'; }
verdict() { awk -v r="$1" 'BEGIN { print (r != "n/a" && r <= 2.0 ? "ok" : "ABOVE AIM") }'; }
for clock in host trace; do
    if [ "$clock" = host ]; then
        label="from the launch to the first statement"
        onedir=$(echo "${host[onedir]}" | median) onefile=$(echo "${host[onefile]}" | median)
        runs_text="one directory:${host[onedir]}; one file:${host[onefile]}"
    else
        label="from the first process to the entry script (trace)"
        onedir=$(echo "${trace[onedir]}" | median) onefile=$(echo "${trace[onefile]}" | median)
        runs_text="one directory:${trace[onedir]}; one file:${trace[onefile]}"
    fi
    r=$(ratio "$onedir" "$onefile")
    echo "  $label, median of $runs: one directory $onedir ms, one file $onefile ms, ratio $r" \
        "(aim: at most 2.00) $(verdict "$r")"
    echo "    ($runs_text)"
done

# Where the one-file start's time goes: each step's median time since the
# previous step, over the traced runs.
echo "  the one-file start step by step (median ms since the step before):"
awk '
    { sub(/\r$/, "") }
    FNR == 1 { first_pid = $4; last = 0 }
    { step = $0; sub(/^ *[0-9.]+ ms +pid +[0-9]+ +[a-z-]+ +/, "", step); sub(/ [0-9]+$/, "", step)
      key = ($4 == first_pid ? "parent: " : "child: ") step
      if (!(key in seen)) { seen[key] = 1; names[++steps] = key }
      values[key] = values[key] " " ($1 - last); last = $1 }
    END { for (i = 1; i <= steps; i++) print names[i] "\t" values[names[i]] }' "$work"/trace-onefile-*.txt 2>/dev/null |
    while IFS=$'\t' read -r step values; do
        case $step in *"child ended" | *"home removed") continue ;; esac
        printf "    %-32s %6.1f\n" "$step" "$(echo "$values" | median)"
    done
