#!/usr/bin/env bash
# The application talks to its splash screen (the vdl_splash module) on the
# real CPython distribution and real Tcl/Tk, packed as one directory and as
# one file with tests/host/fixtures/splash_screen.tcl:
#   talk     update_text reaches status_text (read back through the channel),
#            long and non-ASCII texts, 200 updates in a row; close() takes the
#            window down while the application goes on; later calls do nothing
#   window   the application shows a window of its own (and never imports
#            vdl_splash): the splash screen closes; it is not topmost although
#            its script asked to be; with --splash-keep it stays
#   sub      a sub-process of the application finds "0" and is_alive() False
#   quiet    VANDREL_SUPPRESS_SPLASH_SCREEN=1: "0", everything does nothing
#   hostile  a table of clients that break the rules: the splash screen stays
#            up, its text unchanged (or the text itself, never evaluated), and
#            no Tcl runs (the script's canary procedure leaves no file)
#   builtin  --splash-image alone (one file): the built-in splash screen, titled
#            with --product-name, shows the files being unpacked and then the
#            application's text; the image at its own size on a 96 dpi screen
#   dpi      the same with --dpi-awareness per-monitor-v2 on a 144 dpi screen
#            (a Wine prefix of its own with LogPixels 144): image, text and
#            window one and a half times as large, the image at whole pixels
#   layouts  --tcltk in a CPython installation's layout (DLLs\, tcl\) packs
#            only the files a splash screen uses; a --python-embed
#            distribution with Tcl/Tk beside it needs no --tcltk (embedded: run)
#   tests/host/splash_channel_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
tcltk=$("$here/scripts/tcltk-build" --dir)
if [ ! -f "$tcltk/bin/tcl86.dll" ]; then
    echo "SKIPPED: Tcl/Tk for Windows is not built (scripts/tcltk-build)"
    echo "0 passed, 0 failed, 1 skipped"
    exit 0
fi
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
winpath() { echo "Z:${1//\//\\}"; }
pack=("$native/bin/vandrel-pack" --python-embed "$embed" --project "$here/tests/host/fixtures/splash"
      --splash-screen "$here/tests/host/fixtures/splash_screen.tcl" --tcltk "$tcltk")

mkdir -p "$work/out"
"${pack[@]}" --output "$work/dir/app.exe" > "$work/pack-dir.txt" 2>&1
"${pack[@]}" --output "$work/file/app.exe" --onefile > "$work/pack-file.txt" 2>&1
"${pack[@]}" --output "$work/keep/app.exe" --splash-keep > "$work/pack-keep.txt" 2>&1
"$native/bin/vandrel-pack" --python-embed "$embed" --project "$here/tests/host/fixtures/splash" --onefile \
    --splash-image "$here/examples/splash/banner.png" --tcltk "$tcltk" --version 1.0.0.0 \
    --product-name "Splash Démo" --output "$work/builtin/app.exe" > "$work/pack-builtin.txt" 2>&1
"$native/bin/vandrel-pack" --python-embed "$embed" --project "$here/tests/host/fixtures/splash" --onefile \
    --splash-image "$here/examples/splash/banner.png" --tcltk "$tcltk" --version 1.0.0.0 \
    --product-name "Splash Démo" --dpi-awareness per-monitor-v2 --output "$work/dpi/app.exe" \
    > "$work/pack-dpi.txt" 2>&1
"$native/bin/vandrel-pack" --python-embed "$embed" --project "$here/tests/host/fixtures/splash" --onefile \
    --splash-image "$here/tests/host/fixtures/splash/main.py" --tcltk "$tcltk" \
    --output "$work/bad/app.exe" > "$work/pack-bad.txt" 2>&1
check "--splash-image of a file that is no PNG or GIF is refused ($(shown "$work/pack-bad.txt"))" \
    'grep -q "neither PNG nor GIF" "$work/pack-bad.txt" && [ ! -e "$work/bad/app.exe" ]'
# Tcl/Tk as a CPython installation lays it out (the DLLs renamed as there).
mkdir -p "$work/cpython/DLLs" "$work/cpython/tcl"
cp "$tcltk/bin/tcl86.dll" "$work/cpython/DLLs/tcl86t.dll"
cp "$tcltk/bin/tk86.dll" "$work/cpython/DLLs/tk86t.dll"
cp -r "$tcltk/lib/tcl8.6" "$tcltk/lib/tk8.6" "$work/cpython/tcl/"
"$native/bin/vandrel-pack" --python-embed "$embed" --project "$here/tests/host/fixtures/splash" --onefile \
    --splash-image "$here/examples/splash/banner.png" --tcltk "$work/cpython" \
    --output "$work/layout/app.exe" > "$work/pack-layout.txt" 2>&1
"$native/bin/vandrel-pack" --list "$work/layout/app.exe" > "$work/list-layout.txt" 2>&1
listed() { grep -qE "^b .* $1\$" "$work/list-layout.txt"; } # entry name (a regular expression)
check "--tcltk in CPython's layout: its libraries and script libraries go in ($(shown "$work/pack-layout.txt"))" \
    'listed "tcl86t\.dll" && listed "tk86t\.dll" && listed "tcl8\.6\\\\init\.tcl" && listed "tk8\.6\\\\tk\.tcl" &&
     listed "tcl8\.6\\\\encoding\\\\cp1252\.enc"'
check "--tcltk: no demos, images, time zones, message catalogues or double-byte encodings" \
    '! grep -qE "demos|images|tzdata|msgs|cp932\.enc|big5\.enc" "$work/list-layout.txt"'
# A distribution with Tcl/Tk beside its interpreter (libraries at its top, tcl\).
mkdir -p "$work/embed-tk"
cp -r "$embed"/. "$work/embed-tk/"
cp "$tcltk"/bin/*.dll "$work/embed-tk/"
mkdir -p "$work/embed-tk/tcl" && cp -r "$tcltk/lib/tcl8.6" "$tcltk/lib/tk8.6" "$work/embed-tk/tcl/"
"$native/bin/vandrel-pack" --python-embed "$work/embed-tk" --project "$here/tests/host/fixtures/splash" \
    --splash-screen "$here/tests/host/fixtures/splash_screen.tcl" --output "$work/embedded/app.exe" \
    > "$work/pack-embedded.txt" 2>&1
for variant in dir file keep builtin dpi embedded; do
    check "$variant: packs ($(tail -c 300 "$work/pack-$variant.txt"))" '[ -f "$work/$variant/app.exe" ]'
done

check "the import analysis knows vdl_splash comes with the splash screen (no warning)" \
    '! grep -q "imports vdl_splash" "$work"/pack-*.txt'

# Every case of one variant under one display and one wineserver.
run_cases() { # variant
    local variant=$1 exe="$work/$1/app.exe"
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        run() { # output, arguments...
            local out=$1; shift
            "$WINE_RUN" "$VDL_RUN" --timeout 120 "$@" < /dev/null > "$out" 2>&1
        }
        out=$1 exe=$2 dir=$3 variant=$4
        if [ "$variant" = embedded ]; then
            run "$out/embedded-talk.txt" "$exe" talk
            WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
            exit 0
        fi
        if [ "$variant" = builtin ] || [ "$variant" = dpi ]; then
            run "$out/$variant.txt" --window-screenshot TkTopLevel "$dir\\$variant.bmp" "$exe" builtin "Splash Démo"
            WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
            exit 0
        fi
        run "$out/$variant-talk.txt" "$exe" talk
        run "$out/$variant-window.txt" "$exe" window "$variant"
        run "$out/$variant-sub.txt" "$exe" sub "$dir\\sub.txt"
        VANDREL_SUPPRESS_SPLASH_SCREEN=1 run "$out/$variant-quiet.txt" "$exe" quiet
        run "$out/$variant-hostile.txt" "$exe" hostile "$dir"
        WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
        true' _ "$work/out" "$exe" "$(winpath "$work/$variant")" "$variant"
}
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
export WINE_RUN="$here/scripts/wine-run" VDL_RUN="$build/bin/vdl-run.exe"
for variant in dir file keep builtin embedded; do
    [ -f "$work/$variant/app.exe" ] && run_cases $variant
done
# A screen of 144 dpi: Wine's LogPixels in a prefix of this test's own.
if [ -f "$work/dpi/app.exe" ]; then
    (
        export VDL_WINEPREFIX="$work/dpi-prefix"
        for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
            "$WINE_RUN" reg add "$key" /v LogPixels /t REG_DWORD /d 144 /f > /dev/null 2>&1
        done
        WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
        run_cases dpi
    )
fi

# (grep reads to the end: with pipefail, an early exit of grep -q fails the pipe.)
has() { tr -d '\r' < "$work/out/$1.txt" | grep -xF "$2" > /dev/null; } # output, whole line
for variant in dir file; do
    out="$variant-talk"
    check "$variant talk: the splash screen is up and alive ($(shown "$work/out/$out.txt"))" \
        'has $out "window-up: True" && has $out "alive-before: True"'
    check "$variant talk: a long non-ASCII text is shown from its start, cut" \
        'has $out "long-text-start: Ünïcöde ✓ � " && has $out "long-text-cut: True"'
    check "$variant talk: 200 updates in a row, then a text read back" \
        'has $out "after-200: step 199" && has $out "text: ready été"'
    check "$variant talk: close() takes the window down, the application goes on" \
        'has $out "alive-after-close: False" && has $out "window-after-close: False" && has $out "still-running: True"'
    out="$variant-window"
    check "$variant window: the splash screen is not topmost ($(shown "$work/out/$out.txt"))" \
        'has $out "splash-up: True" && has $out "splash-topmost: False"'
    check "$variant window: it closes when the application shows a window" \
        'has $out "own-window: True" && has $out "splash-after-window: False" && has $out "still-running: True"'
    out="$variant-sub"
    check "$variant sub: a sub-process finds no splash screen ($(shown "$work/out/$out.txt"))" \
        'has $out "ipc-set: True" && has $out "child-exit: 0" && has $out "child-ipc: 0" && has $out "child-alive: False"'
    out="$variant-quiet"
    check "$variant quiet: suppressed, every call does nothing ($(shown "$work/out/$out.txt"))" \
        'has $out "ipc: 0" && has $out "alive: False" && has $out "alive-after: False"'
    out="$variant-hostile"
    for case in no-token wrong-token token-later exit-in-text variable-in-text command-in-text canary-in-text \
        megabyte-line binary-junk unknown-word held-open; do
        check "$variant hostile $case: $(grep "^case $case:" "$work/out/$out.txt" || shown "$work/out/$out.txt")" \
            'has $out "case $case: ok"'
    done
    check "$variant hostile: no Tcl ran, the splash screen is still up" \
        'has $out "canary-ran: False" && has $out "still-alive: True" && [ ! -e "$work/$variant/canary.txt" ]'
done
out="keep-window"
check "--splash-keep: the splash screen stays beside the application's window ($(shown "$work/out/$out.txt"))" \
    'has $out "own-window: True" && has $out "splash-after-window: True"'

out=embedded-talk
check "--python-embed with Tcl/Tk: the splash screen runs on it ($(shown "$work/out/$out.txt"))" \
    'has $out "window-up: True" && has $out "alive-before: True" && has $out "text: ready été"'
out=builtin
check "--splash-image: the built-in splash screen shows the files being unpacked ($(shown "$work/out/$out.txt"))" \
    'has $out "builtin-window: True" && tr -d "\r" < "$work/out/$out.txt" | grep -q "^first-text: ..*\.[a-z]"'
check "--splash-image: then the application's text, until close()" \
    'has $out "text: Loading the plug-ins …" && has $out "window-after-close: False"'
# The image is 360 x 90 pixels.
size() { tr -d '\r' < "$work/out/$1.txt" | sed -n 's/^window-size: //p'; } # WIDTHxHEIGHT
check "--splash-image at 96 dpi: the window is as wide as the image ($(size builtin))" \
    '[ "$(size builtin | cut -dx -f1)" = 360 ]'
check "--splash-image, per-monitor-v2 at 144 dpi: the image scaled by 1.5 ($(shown "$work/out/dpi.txt"))" \
    'has dpi "builtin-window: True" && [ "$(size dpi | cut -dx -f1)" = 540 ]'
check "--splash-image, per-monitor-v2 at 144 dpi: the window with its text scaled too ($(size dpi) against $(size builtin))" \
    'h96=$(size builtin | cut -dx -f2) h144=$(size dpi | cut -dx -f2); [ -n "$h96" ] && [ -n "$h144" ] &&
     [ $((h144 * 10)) -ge $((h96 * 14)) ]'
if [ -n "${VDL_KEEP_OUTPUT:-}" ]; then # what the cases printed, and the built-in splash screen's picture
    mkdir -p "$VDL_KEEP_OUTPUT" && cp "$work"/out/* "$work"/builtin/builtin.bmp "$work"/dpi/dpi.bmp "$VDL_KEEP_OUTPUT/" 2>/dev/null
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
