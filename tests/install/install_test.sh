#!/usr/bin/env bash
# The installation as a package lays it out: cmake --install into a staging
# folder, the files a station needs, a station folder made from the staged
# programs, and the bench job run from it.
#   install_test.sh CMAKE SOURCE_DIR BUILD_DIR
set -euo pipefail

cmake_cmd="$1" src="$2" build="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarnel_install_XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Stripped, as the package installs the programs.
DESTDIR="$stage" "$cmake_cmd" --install "$build" --prefix /usr --strip >"$work/install.log"
usr="$stage/usr"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || fail "no project version in $build/CMakeCache.txt"
echo "installed:"
(cd "$stage" && find . -type f -o -type l | sort | sed 's/^\./  /')

# Every program: the tool, each tools/*.cpp, the station commands; each
# with its compressed man page, and each saying the project's version.
programs=(tarnel tarnel-station tarnel-udev-rules)
for t in "$src"/tools/*.cpp; do programs+=("$(basename "$t" .cpp)"); done
for p in "${programs[@]}"; do
  [[ -x "$usr/bin/$p" ]] || fail "no program bin/$p"
  [[ -f "$usr/share/man/man1/$p.1.gz" ]] || fail "no man page for $p"
  said=$("$usr/bin/$p" --version </dev/null 2>&1) || fail "$p --version: exit status $?"
  [[ "$said" == "$p $version" || "$said" == "$p $version "* ]] || fail "$p --version says \"$said\", not $version"
done
for m in "$src"/packaging/man/*.1; do
  page="$usr/share/man/man1/$(basename "$m").gz"
  [[ -f "$page" ]] || { fail "man page $(basename "$m") not installed"; continue; }
  gzip -dc "$page" | head -1 | grep -q "\"tarnel $version\"" || fail "$page does not name tarnel $version"
  # A document a page points the reader to is in the package.
  for doc in $(gzip -dc "$page" | grep -o '/usr/share/doc/tarnel/[A-Za-z0-9_./-]*[A-Za-z0-9]' | sort -u); do
    [[ -e "$stage$doc" ]] || fail "$(basename "$m") names $doc, which is not installed"
  done
done
for f in lib/udev/rules.d/70-tarnel.rules share/applications/tarnel.desktop share/doc/tarnel/README.md \
         share/doc/tarnel/VidPidList.ini share/doc/tarnel/examples/bench/qm685-flash.ini \
         share/doc/tarnel/copyright share/doc/tarnel/changelog.gz; do
  [[ -f "$usr/$f" ]] || fail "no $f"
done
gzip -dc "$usr/share/doc/tarnel/changelog.gz" | head -1 | grep -q "^tarnel ($version) " ||
  fail "the changelog's first entry is not $version"

# The rule: one vendor/product pair per line, for the logged-in operator and
# the group; and it is what the generator makes of the packaged pair list.
rule="$usr/lib/udev/rules.d/70-tarnel.rules"
if grep -v '^#' "$rule" | grep -v 'ATTR{idVendor}=="[0-9a-f]\{4\}", ATTR{idProduct}=="[0-9a-f]\{4\}",.*GROUP="tarnel", TAG+="uaccess"$'; then
  fail "a rule line without its vendor/product pair, group or uaccess tag"
fi
"$usr/bin/tarnel-udev-rules" "$src/packaging/udev/VidPidList.ini" | cmp -s - "$rule" ||
  fail "the packaged rule is not what tarnel-udev-rules makes of packaging/udev/VidPidList.ini"

# The desktop entry starts a command the package installs.
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$usr/share/applications/tarnel.desktop")
[[ -x "$usr/bin/$exec_cmd" ]] || fail "the desktop entry runs $exec_cmd, which is not installed"

# A station folder from the staged programs, and the main job on the bench.
station="$work/station"
"$usr/bin/tarnel-station" "$station" >"$work/station.log"
cmp -s "$usr/bin/tarnel" "$station/tarnel" || fail "the station folder holds no copy of the tool"
# The copies are the stripped programs: no debug information in a station.
for f in "$station/tarnel" "$station/tarnel-window.so"; do
  if readelf -S "$f" | grep -q '\.debug_\|\.symtab'; then fail "$f carries debug information or a symbol table"; fi
done
"$usr/bin/mkrfw" --model QM685 --storage FLASH -o "$station/QM685_FLASH.rfw" >/dev/null
printf '[Bench]\nStateDir=state\nClock=virtual\n\n[Device0]\nModel=QM685\nStorage=FLASH\nFunction=audio\nVid=0x1234\nPid=0x5608\n' \
  >"$work/bench.ini"
mkdir -m 700 "$work/run"
status=0
out=$(cd "$work" && TARNEL_BENCH="$work/bench.ini" XDG_RUNTIME_DIR="$work/run" \
      "$station/tarnel" -f -write QM685_FLASH.rfw </dev/null 2>"$work/err") || status=$?
[[ $status == 0 && "$out" == *"Write fw pass!"* ]] || fail "the station's job: status $status, output: $out $(cat "$work/err")"
[[ -f "$station/config.ini" ]] || fail "the tool kept no config.ini in its station folder"

# The window module: installed in the library folder, copied beside the tool
# in the station folder, and found by both tools. Without a display the
# module itself says so, which shows that it was loaded; without a module
# the tool says why it cannot load one and fails.
modules=("$usr"/lib*/tarnel/tarnel-window.so "$usr"/lib/*/tarnel/tarnel-window.so)
modules=($(ls "${modules[@]}" 2>/dev/null || true))
((${#modules[@]} == 1)) || fail "the window module is not installed once in the library folder: ${modules[*]}"
cmp -s "${modules[0]:-/nonexistent}" "$station/tarnel-window.so" || fail "the station folder holds no copy of the window module"
window_start() {  # TOOL: the window-mode start without a display; sets status and err
  status=0
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/run" \
     "$1" </dev/null >/dev/null 2>"$work/err") || status=$?
  err=$(cat "$work/err")
}
for tool in "$station/tarnel" "$usr/bin/tarnel"; do
  window_start "$tool"
  [[ $status != 0 && "$err" == *"no display"* && "$err" != *"cannot load"* ]] ||
    fail "$tool did not load the window module: status $status, $err"
done

# An upgrade: --update refreshes the copies of an existing station and keeps
# its own files; a folder that is no station is refused and left uncreated.
printf 'old build\n' >"$station/tarnel"
printf 'old module\n' >"$station/tarnel-window.so"
cp "$station/config.ini" "$work/config.before"
"$usr/bin/tarnel-station" --update "$station" >"$work/update.log" || fail "--update: exit status $?"
cmp -s "$usr/bin/tarnel" "$station/tarnel" || fail "--update did not refresh the tool"
cmp -s "${modules[0]:-/nonexistent}" "$station/tarnel-window.so" || fail "--update did not refresh the window module"
cmp -s "$work/config.before" "$station/config.ini" || fail "--update changed the station's config.ini"
grep -q "tarnel $version" "$work/update.log" || fail "--update did not name the version: $(cat "$work/update.log")"
"$usr/bin/tarnel-station" --update "$station" | grep -q "up to date" || fail "a second --update copied again"
status=0
"$usr/bin/tarnel-station" --update "$work/no-station" 2>"$work/err" || status=$?
[[ $status == 1 && ! -e "$work/no-station" && "$(cat "$work/err")" == *"no station folder"* ]] ||
  fail "--update of a missing folder: status $status, $(cat "$work/err")"
mkdir "$work/empty"
status=0
"$usr/bin/tarnel-station" --update "$work/empty" 2>/dev/null || status=$?
[[ $status == 1 && ! -e "$work/empty/tarnel" ]] || fail "--update made a station of an empty folder: status $status"

rm "$station/tarnel-window.so"
# The folder the build was configured to install the module in is the last
# place the tool looks: the missing-module case needs it empty.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[[ $libdir == /* ]] || libdir="$prefix/$libdir"
if [[ -e "$libdir/tarnel/tarnel-window.so" ]]; then
  echo "(a tool is installed in $prefix: the missing-module case is not run)"
else
  window_start "$station/tarnel"
  [[ $status != 0 && "$err" == *"cannot load the window module"*"tarnel-window.so"* ]] ||
    fail "a missing window module: status $status, $err"
fi

((failures == 0)) || exit 1
echo "install test passed"
