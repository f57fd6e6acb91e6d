#!/usr/bin/env bash
# The Debian package as a user receives it: made with CPack from this build's install tree,
# unpacked (not installed), then its program run, its desktop files checked, and lintian's
# verdict taken: an error or a warning fails (infos and overridden tags do not).
#
#   test_package.sh <build folder> <version> <package version> <expected --version line>
set -euo pipefail

build=$1 version=$2 package_version=$3 expected=$4
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

# The package folder is private to this run: CPack stages under it, never in the build tree.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
name=quarrow_${package_version}_$(dpkg --print-architecture).deb
deb=$work/out/$name
[ -f "$deb" ] || { ls "$work/out" >&2; echo "FAIL: no $name" >&2; exit 1; }
pass "made $name ($(stat -c %s "$deb") bytes)"

root=$work/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/quarrow
[ -x "$exe" ] || { echo "FAIL: no usr/bin/quarrow in the package" >&2; exit 1; }

# The program finds its private library through its run path alone.
lib=$(env -u LD_LIBRARY_PATH ldd "$exe" | awk '$1 ~ /^libquarrow_app\.so/ { print $3 }')
[ -e "$lib" ] && lib=$(realpath "$lib")
case $lib in
  "$root"/usr/lib/*) pass "library found in the package: ${lib#"$root"}" ;;
  *) fail "libquarrow_app resolves to '${lib:-nothing}', not into the unpacked package" ;;
esac
# What only a keychain request needs is no part of the start: the keychain module lies beside
# the library, and nothing the program loads at its start pulls in QtKeychain or QtNetwork.
[ -n "$lib" ] && [ -f "$(dirname "$lib")/libquarrow_keychain.so" ] && pass "keychain module beside the library" ||
  fail "no libquarrow_keychain.so beside libquarrow_app"
started=$(env -u LD_LIBRARY_PATH ldd "$exe" | awk '{ print $1 }')
for unwanted in libqt6keychain libQt6Network; do
  grep -q "^$unwanted\." <<<"$started" && fail "the program loads $unwanted at its start" || pass "no $unwanted at start"
done
out=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$exe" --version 2>"$work/stderr") ||
  { cat "$work/stderr" >&2; fail "quarrow --version failed"; }
if [ "$out" = "$expected" ]; then pass "quarrow --version: $out"; else fail "quarrow --version printed '$out', not '$expected'"; fi

shopt -s nullglob
desktop=("$root"/usr/share/applications/*.desktop)
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#desktop[@]} -eq 1 ] || fail "expected one desktop entry, found ${#desktop[@]}"
[ ${#metainfo[@]} -eq 1 ] || fail "expected one metainfo file, found ${#metainfo[@]}"

for d in "${desktop[@]}"; do
  if desktop-file-validate "$d" >"$work/desktop.log" 2>&1; then pass "desktop-file-validate ${d##*/}"
  else cat "$work/desktop.log" >&2; fail "desktop-file-validate ${d##*/}"; fi
  icon=$(sed -n 's/^Icon=//p' "$d")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] && pass "icon $icon" || fail "no scalable icon '$icon'"
  [ "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$d")" = quarrow ] && pass "Exec=quarrow" || fail "Exec is not quarrow"
done
for m in "${metainfo[@]}"; do
  if appstreamcli validate --no-net "$m" >"$work/appstream.log" 2>&1; then pass "appstreamcli validate ${m##*/}"
  else cat "$work/appstream.log" >&2; fail "appstreamcli validate ${m##*/}"; fi
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$m")
  [ -n "$launchable" ] && [ -f "$root/usr/share/applications/$launchable" ] &&
    pass "launchable $launchable is the package's desktop entry" || fail "launchable '$launchable' is not in the package"
  grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$m" && pass "release $version" ||
    fail "no release $version with a date"
done

page=$root/usr/share/man/man1/quarrow.1.gz
if gzip -t "$page" 2>/dev/null && zcat "$page" | grep -q '^\.TH QUARROW 1'; then pass "manual page quarrow(1)"
else fail "no gzipped manual page usr/share/man/man1/quarrow.1.gz"; fi

# Depends is what dpkg-shlibdeps found in the binaries, not a list kept by hand.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6widgets6 libpq5 libssh-4 libqt6keychain1 libcurl4 libsecret-1-0; do
  [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] && pass "depends on $p" || fail "Depends lacks $p"
done
[[ $depends == *quarrow* ]] && fail "Depends names the package's own library"

# Debian's own checks of a package: copyright, changelog, hardening, linking, spelling, ...
if lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian: no errors, no warnings"
else
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
for doc in copyright changelog.Debian.gz; do
  [ -f "$root/usr/share/doc/quarrow/$doc" ] && pass "usr/share/doc/quarrow/$doc" || fail "no usr/share/doc/quarrow/$doc"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
