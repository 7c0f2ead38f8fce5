#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR under /usr and checks what lands where:
# the programs, the files they read, desktop entry, AppStream data, icons, manual
# pages and documents; that the desktop tools accept the entry and the AppStream
# data; that only vistrel carries a run path, the private library folder where
# its hook library lies; that the installed programs answer --version with
# the version of the AppStream release; and that an installed program, finding no
# settings file beside itself, seeds the user's settings from share/vistrel.
#
#   layout_test.sh BUILD_FOLDER VERSION
set -euo pipefail
build=$1 version=$2
root=$(mktemp -d /tmp/vistrel-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need() { [ -e "$root/usr/$1" ] || fail "not installed: /usr/$1"; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

id=io.github.vistrel.desk
for f in bin/vistrel bin/vistrel-cli bin/vistrel-steps share/man/man1/vistrel-steps.1.gz share/vistrel/Options.ini share/vistrel/log4d.ini \
  share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg share/man/man1/vistrel.1.gz share/man/man1/vistrel-cli.1.gz \
  share/doc/vistrel-desk/copyright share/doc/vistrel-desk/changelog.gz \
  share/vistrel/capture.cur lib/vistrel/libmousehook.so; do
  need "$f"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  if [ -f "$png" ]; then
    # The width and height in the PNG header, bytes 16 to 23.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
  else
    fail "no ${size}x${size} icon"
  fi
done
# Nothing else: no libraries but the private hook library, no headers or test programs.
extra=$(cd "$root/usr" && find . -type f | grep -Ev '^\./(bin/vistrel(-cli|-steps)?|lib/vistrel/libmousehook\.so|share/(vistrel|applications|metainfo|icons/hicolor|man/man1|doc/vistrel-desk)/.*)$' || true)
[ -z "$extra" ] || fail "unexpected files installed: $extra"

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "^Exec=vistrel$" "$root/usr/share/applications/$id.desktop" || fail "desktop entry does not run vistrel"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "AppStream data has no release $version"
for f in vistrel.1.gz vistrel-cli.1.gz vistrel-steps.1.gz; do gzip -t "$root/usr/share/man/man1/$f" || fail "$f is not gzip"; done
gzip -dc "$root/usr/share/man/man1/vistrel.1.gz" | grep -q '^\.TH VISTREL 1 .*'"$version" || fail "vistrel.1 has another version"
gzip -dc "$root/usr/share/man/man1/vistrel-cli.1.gz" | grep -q '^\.TH VISTREL-CLI 1 .*'"$version" ||
  fail "vistrel-cli.1 has another version"

# vistrel finds its hook library through one run path, the private library
# folder; vistrel-cli has none.
runpath=$(readelf -d "$root/usr/bin/vistrel" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/vistrel' ] || fail "vistrel's run path is \"$runpath\""
! readelf -d "$root/usr/bin/vistrel" | grep -q '(RPATH)' || fail "vistrel has an old-style RPATH"
! readelf -d "$root/usr/bin/vistrel-cli" | grep -Eq 'RPATH|RUNPATH' || fail "vistrel-cli has a run path"
# The hook library stands alone: no Qt, nothing of ours.
[ -f "$root/usr/lib/vistrel/libmousehook.so" ] && ! readelf -d "$root/usr/lib/vistrel/libmousehook.so" |
  grep -Eiq 'NEEDED.*(Qt|vistrel)' || fail "libmousehook.so links Qt or our libraries"
for program in vistrel vistrel-cli; do
  exe=$root/usr/bin/$program
  out=$(env -u DISPLAY "$exe" --version) || fail "$program --version exits $?"
  [ "$out" = "$program $version" ] || fail "$program --version says \"$out\""
  env -u DISPLAY "$exe" --help | grep -q "^Usage:" || fail "$program --help"
done

# The steps recorder, started by vistrel's menu from the same folder.
steps=$root/usr/bin/vistrel-steps
! readelf -d "$steps" | grep -Eq 'RPATH|RUNPATH' || fail "vistrel-steps has a run path"
env -u DISPLAY "$steps" "/?" | grep -q "^Usage: vistrel-steps" || fail "vistrel-steps /?"
rc=0
env -u DISPLAY "$steps" /sc 1 >/dev/null 2>&1 || rc=$?
[ $rc -eq 2 ] || fail "vistrel-steps without /output exits $rc, not 2"
gzip -dc "$root/usr/share/man/man1/vistrel-steps.1.gz" | grep -q '^\.TH VISTREL-STEPS 1 .*'"$version" ||
  fail "vistrel-steps.1 has another version"

# The seed settings come from share/vistrel: mark the installed seed and let
# vistrel-cli (without a display, so it stops after loading the settings) copy it.
home=$root/home
mkdir -p "$home"
sed -i "s|^outputfolder=.*|outputfolder=$root/seeded|" "$root/usr/share/vistrel/Options.ini"
rc=0
env -u DISPLAY -u XDG_CONFIG_HOME HOME="$home" "$root/usr/bin/vistrel-cli" screenshot --output "$root/s.png" \
  >/dev/null 2>&1 || rc=$?
[ $rc -eq 1 ] || fail "vistrel-cli without a display exits $rc, not 1"
grep -q "^outputfolder=$root/seeded" "$home/.config/corvane/Options.ini" 2>/dev/null ||
  fail "the settings were not seeded from share/vistrel/Options.ini"

[ $failures -eq 0 ] && echo "install layout: all checks passed"
exit $((failures > 0))
