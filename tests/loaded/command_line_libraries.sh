#!/usr/bin/env bash
# What a command-line run loads: no Qt and no ALSA library, neither among the
# tool's own dependencies nor opened while it runs a job, even with the window
# module lying beside it (the module itself needs both, which shows that the
# pattern finds them where they are).
#   command_line_libraries.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src="$1" build="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarnel_libs_XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
window_libs='lib(Qt6[A-Za-z]*|asound)\.so|tarnel-window\.so'

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

echo "the tool needs:" $(needed "$build/tarnel")
if needed "$build/tarnel" | grep -E "$window_libs"; then fail "the tool is linked against a window library"; fi
module_needs=$(needed "$build/tarnel-window.so")
echo "the window module needs:" $module_needs
grep -q 'libQt6Widgets\.so' <<<"$module_needs" || fail "the window module does not need Qt Widgets"
grep -q 'libasound\.so' <<<"$module_needs" || fail "the window module does not need ALSA"

# A station folder with the module beside the tool, and a job on the bench
# traced by the dynamic loader (every library it maps, dlopen included).
station="$work/station"
mkdir -p "$station" && mkdir -m 700 "$work/run"
cp "$build/tarnel" "$build/tarnel-window.so" "$station/"
"$build/mkrfw" --model QM685 --storage FLASH -o "$station/QM685_FLASH.rfw" >/dev/null
cp "$src/examples/bench/qm685-flash.ini" "$station/bench.ini"
status=0
out=$(cd "$station" && TARNEL_BENCH="$station/bench.ini" XDG_RUNTIME_DIR="$work/run" \
      LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" ./tarnel -f -write QM685_FLASH.rfw </dev/null 2>"$work/err") || status=$?
[[ $status == 0 && "$out" == *"Write fw pass!"* ]] || fail "the job: status $status, output: $out $(cat "$work/err")"
cat "$work"/ld.* >"$work/trace"
grep -q 'calling init: .*libusb-1\.0\.so' "$work/trace" || fail "the loader's trace shows no libusb: nothing was traced"
if grep -E "$window_libs" "$work/trace"; then fail "the command-line run loaded a window library"; fi
echo "loaded by the run:" $(sed -n 's/.*calling init: \(.*\)/\1/p' "$work/trace" | sort -u | xargs -n1 basename)

((failures == 0)) || exit 1
echo "command-line libraries test passed"
