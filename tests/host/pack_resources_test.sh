#!/usr/bin/env bash
# The executable's face: the fixture project packed with an icon (16 and 32
# pixel bitmaps and a 256-pixel PNG), version information and per-monitor DPI
# awareness, one-directory and one-file, and a file-by-file build with
# --uac-admin, --dpi-awareness unaware and German version texts (one with
# characters beyond U+FFFF); the PE checksum is computed here and compared;
# vdl-resources reads each back under
# Wine as Explorer would (ExtractIconExW, VerQueryValueW, the manifest
# resource) and the applications still start and find their archive, also
# with a signature appended afterwards. A malformed .ico and bad versions are
# refused before anything is written.
#   tests/host/pack_resources_test.sh BUILD NATIVE_BUILD
set -uo pipefail
source "$(dirname "$0")/host_test_setup.sh"
export VANDREL_LAUNCHER="$build/bin/vandrelw.exe"
python3 "$here/tests/host/make_icon.py" "$work/app.ico"
face=(--icon "$work/app.ico" --version 1.2.3.4 --product-name "Vandrel Sample" --company "Vandrel Tests"
      --description "Größen-Test" --copyright "(c) 2026 Vandrel" --original-filename app.exe
      --dpi-awareness per-monitor-v2)
pack=("$native/bin/vandrel-pack" --python-embed "$embed")
fixture="$here/tests/host/fixtures/project"

"${pack[@]}" --project "$fixture" --output "$work/dir/app.exe" "${face[@]}" > "$work/pack-dir.txt" 2>&1
check "one directory with icon and version packs ($(shown "$work/pack-dir.txt"))" '[ -f "$work/dir/app.exe" ]'
"${pack[@]}" --project "$fixture" --output "$work/file/app.exe" --onefile "${face[@]}" > "$work/pack-file.txt" 2>&1
check "one file with icon and version packs ($(shown "$work/pack-file.txt"))" '[ -f "$work/file/app.exe" ]'
printf 'import sys\nsys.exit(5)\n' > "$work/main.py"
head -c 64 /dev/zero > "$work/empty.pyz"
"$native/bin/vandrel-pack" --launcher "$build/bin/vandrelw.exe" --output "$work/admin/app.exe" --python-embed "$embed" \
    --pyz "modules.pyz=$work/empty.pyz" --compress --script "main=$work/main.py" --uac-admin --dpi-awareness unaware \
    --version 0.0.0.1 --version-language 0x0407 --company "Vandrel Prüfung" --description "Schlange 🐍 𠀋 Ende" \
    > "$work/pack-admin.txt" 2>&1
check "the file-by-file mode takes the manifest choices ($(shown "$work/pack-admin.txt"))" '[ -f "$work/admin/app.exe" ]'
# A signature appended to a finished executable: the archive is still found.
cp "$work/dir/app.exe" "$work/dir/signed.exe"
head -c 2048 /dev/urandom >> "$work/dir/signed.exe"

# ---- The PE checksum, computed here without the writer --------------------------------
# Over the image the launcher's copy became (up to the end of its last
# section, where the archive begins), the checksum field taken as zero:
# 16-bit words added with the carry folded back, plus the image's length.
pe_checksum() { # file: prints "stored computed"
    python3 - "$1" <<'EOF'
import struct
import sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
table = pe + 24 + optional_size
end = max(offset + size for size, offset in
          (struct.unpack_from("<II", data, table + 40 * i + 16) for i in range(sections)))
field = pe + 24 + 64
stored = struct.unpack_from("<I", data, field)[0]
image = data[:end]
image[field:field + 4] = bytes(4)
if len(image) % 2:
    image.append(0)
total = 0
for (word,) in struct.iter_unpack("<H", image):
    total = (total & 0xFFFF) + (total >> 16) + word
total = (total & 0xFFFF) + (total >> 16)
total = (total & 0xFFFF) + (total >> 16)
print(stored, total + end)
EOF
}
for variant in dir file admin; do
    read -r stored computed <<< "$(pe_checksum "$work/$variant/app.exe")"
    check "$variant: the PE checksum is the image's ($stored, computed $computed)" \
        '[ -n "$stored" ] && [ "$stored" = "$computed" ]'
done

# ---- Refused before anything is written -------------------------------------------
head -c 30 "$work/app.ico" > "$work/short.ico"
printf 'not an icon' > "$work/text.ico"
refusals=("--icon $work/short.ico:not an icon file" "--icon $work/text.ico:not an icon file"
          "--version 1.2.3:not four numbers" "--version 1.2.3.65536:not four numbers" "--version 1.2.x.4:not four numbers"
          "--dpi-awareness high:not one of system" "--description alone:the version texts need --version")
for refusal in "${refusals[@]}"; do
    arguments=${refusal%%:*} message=${refusal#*:}
    read -r -a flags <<< "$arguments"
    "${pack[@]}" --project "$fixture" --output "$work/refused/app.exe" "${flags[@]}" > "$work/refused.txt" 2>&1
    status=$?
    check "$arguments is refused ($(shown "$work/refused.txt"))" \
        '[ $status -ne 0 ] && grep -q "$message" "$work/refused.txt" && [ ! -e "$work/refused" ]'
done

# ---- Read back under Wine, and run -------------------------------------------------------
WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for variant in dir file admin; do
        "$2/scripts/wine-run" "$1/bin/vdl-resources.exe" "$3/$variant/app.exe" < /dev/null 2>&1 | tr -d "\r" > "$3/face-$variant.txt"
    done
    "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/dir/app.exe" 7 < /dev/null 2>&1 | tr -d "\r" > "$3/run-dir.txt"
    "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/file/app.exe" 7 < /dev/null 2>&1 | tr -d "\r" > "$3/run-file.txt"
    "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/dir/signed.exe" 7 < /dev/null 2>&1 | tr -d "\r" > "$3/run-signed.txt"
    "$2/scripts/wine-run" "$1/bin/vdl-run.exe" --timeout 60 "$3/admin/app.exe" < /dev/null 2>&1 | tr -d "\r" > "$3/run-admin.txt"
    WINEPREFIX="$VDL_WINEPREFIX" wineserver -k 2>/dev/null' _ "$build" "$here" "$work"
for variant in dir file; do
    face="$work/face-$variant.txt"
    has() { grep -qxF -- "$1" "$face"; }
    check "$variant: one icon group of three sizes, large and small extracted ($(shown "$face" | head -c 120))" \
        'has "icon groups: 1" && has "group sizes: 16 32 256" && has "large icon: 32x32" && has "small icon: 16x16"'
    check "$variant: each entry of the group names the image of its size" 'has "group images: 16 32 256"'
    check "$variant: the version numbers and language" \
        'has "file version: 1.2.3.4" && has "product version: 1.2.3.4" && has "translation: 0409 1200"'
    check "$variant: every version text" \
        'has "ProductName: Vandrel Sample" && has "CompanyName: Vandrel Tests" && has "FileDescription: Größen-Test" &&
         has "LegalCopyright: (c) 2026 Vandrel" && has "OriginalFilename: app.exe" && has "FileVersion: 1.2.3.4" &&
         has "ProductVersion: 1.2.3.4"'
    check "$variant: per-monitor DPI in the manifest, the rest as the launcher has it" \
        'grep -q "<dpiAwareness [^>]*>PerMonitorV2" "$face" && grep -q "longPathAware" "$face" &&
         grep -q "level=\"asInvoker\"" "$face" && grep -q "Microsoft.Windows.Common-Controls" "$face"'
done
check "--uac-admin and unaware in the manifest, no icon added, the version in German" \
    'grep -q "level=\"requireAdministrator\"" "$work/face-admin.txt" && grep -q ">false</dpiAware>" "$work/face-admin.txt" &&
     grep -qxF "icon groups: 0" "$work/face-admin.txt" && grep -qxF "translation: 0407 1200" "$work/face-admin.txt" &&
     grep -qxF "CompanyName: Vandrel Prüfung" "$work/face-admin.txt" && grep -qxF "ProductName: none" "$work/face-admin.txt"'
check "a version text beyond the Basic Multilingual Plane reads back whole" \
    'grep -qxF "FileDescription: Schlange 🐍 𠀋 Ende" "$work/face-admin.txt"'
for run in dir file signed; do
    check "$run: the application starts and exits with its code ($(shown "$work/run-$run.txt"))" \
        'grep -q "^exit code 7 " "$work/run-$run.txt"'
done
check "the file-by-file build with --uac-admin runs ($(shown "$work/run-admin.txt"))" 'grep -q "^exit code 5 " "$work/run-admin.txt"'

echo "executable face checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
