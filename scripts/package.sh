#!/usr/bin/env bash
# Builds the Debian package of the controller for the amplifier's board (armhf) and for this PC
# (amd64) into dist/, and checks each with lintian (an error or a hardening tag fails the
# script) and the service unit with systemd-analyze. The program is built with Debian's
# hardening flags (dpkg-buildflags) in build-pkg-<arch>/.
#
#   bash scripts/package.sh [armhf|amd64|all]    default all
#
# The package holds the program (/usr/bin/vexmor), the screen pictures and the board's update
# scripts in the program's directory /opt/Vexmor (with the browser client of client/, when the
# tree has one, in /opt/Vexmor/www), the links of the font table in /opt/fonts, the board's
# probes my_zuna and my_temp (/usr/bin), the settings of a fresh board (copied by the postinst
# into /opt/set only where a file is missing), the systemd unit vexmor.service and its options
# file /etc/default/vexmor (a conffile).
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
case "$which" in
  armhf) arches=(armhf) ;;
  amd64) arches=(amd64) ;;
  all) arches=(amd64 armhf) ;;
  *) echo "usage: $0 [armhf|amd64|all]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# dpkg-shlibdeps (the libraries' package names), lintian, systemd-analyze, and the packages the
# postinst's tools come from, for the check of the unit.
tools=(dpkg-dev lintian systemd init-system-helpers binutils)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

version=$(sed -n 's/^constexpr char kSwVersion\[\] = "\(.*\)";$/\1/p' src/record/version.h)
[ -n "$version" ] || { echo "package: no version in src/record/version.h" >&2; exit 1; }
mkdir -p dist
status=0

# The settings of a fresh board: the settings file as the controller writes it with every start
# value, made by the PC's build of the program on an empty board root (text, the same for every
# architecture).
bash scripts/build.sh >/dev/null
defaults=$(mktemp -d)
trap 'rm -rf "$defaults" dist/stage-*' EXIT
mkdir -p "$defaults/root" "$defaults/set"
build/vexmor --root "$defaults/root" --dump-setup >"$defaults/set/setup.txt"

# The packaged program, built with Debian's hardening flags (stack protector, fortified C library
# calls, format checks, read-only relocations bound at start) into a folder of its own,
# build-pkg-<arch>/: the program and the pictures only, no tests.
package_build() {
  local arch=$1 build=build-pkg-$1 toolchain=()
  flags() {
    dpkg-architecture -a"$arch" -c env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" 2>/dev/null
  }
  if [ "$arch" = armhf ]; then
    # The cross compilers and armhf libraries (and the tests' armhf build in build-armhf/).
    bash scripts/build-armhf.sh >/dev/null
    [ -f "$build/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake)
  fi
  cmake -S . -B "$build" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXMOR_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
  cmake --build "$build" --parallel --target vexmor vexmor_pictures
}

for arch in "${arches[@]}"; do
  package_build "$arch" >/dev/null
  build=build-pkg-$arch strip=strip
  [ "$arch" = amd64 ] || strip=arm-linux-gnueabihf-strip
  stage=dist/stage-$arch
  rm -rf "$stage"
  install -d "$stage/DEBIAN" "$stage/usr/bin" "$stage/opt/Vexmor" "$stage/opt/fonts" \
    "$stage/lib/systemd/system" "$stage/usr/share/vexmor/defaults" "$stage/usr/share/doc/vexmor"
  install -m 0755 "$build/vexmor" "$stage/usr/bin/vexmor"
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/vexmor"
  install -m 0755 board/usr/local/bin/my_zuna board/usr/local/bin/my_temp "$stage/usr/bin/"
  install -m 0755 board/opt/Vexmor/getpack.sh board/opt/Vexmor/getpack2.sh "$stage/opt/Vexmor/"
  install -m 0644 "$build"/pictures/*.png "$stage/opt/Vexmor/"
  if [ -d client ]; then
    install -d "$stage/opt/Vexmor/www"
    cp -R --no-preserve=ownership client/. "$stage/opt/Vexmor/www/"
    find "$stage/opt/Vexmor/www" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
  fi
  # The font table's two PT Sans faces, under the names the controller loads.
  ln -s /usr/share/fonts/truetype/paratype/PTS55F.ttf "$stage/opt/fonts/PTS55F_W.ttf"
  ln -s /usr/share/fonts/truetype/paratype/PTS75F.ttf "$stage/opt/fonts/PTS75F_W.ttf"
  install -m 0644 packaging/vexmor.service "$stage/lib/systemd/system/vexmor.service"
  # The service's options, a conffile: an upgrade keeps the administrator's edits.
  install -d "$stage/etc/default"
  install -m 0644 packaging/default "$stage/etc/default/vexmor"
  echo /etc/default/vexmor >"$stage/DEBIAN/conffiles"
  install -m 0644 "$defaults"/set/* "$stage/usr/share/vexmor/defaults/"
  install -d "$stage/usr/share/man/man8"
  for page in packaging/man/*.8; do gzip -9n -c "$page" >"$stage/usr/share/man/man8/${page##*/}.gz"; done
  install -m 0644 packaging/copyright "$stage/usr/share/doc/vexmor/copyright"
  install -m 0644 README.md "$stage/usr/share/doc/vexmor/README.md"
  gzip -9n -c packaging/changelog >"$stage/usr/share/doc/vexmor/changelog.gz"
  install -d "$stage/usr/share/lintian/overrides"
  install -m 0644 packaging/lintian-overrides "$stage/usr/share/lintian/overrides/vexmor"
  install -m 0755 packaging/postinst packaging/prerm packaging/postrm "$stage/DEBIAN/"

  # The libraries' packages, as the program links them (dpkg-shlibdeps reads debian/control).
  shlibs=$(mktemp -d)
  mkdir "$shlibs/debian"
  printf 'Source: vexmor\n\nPackage: vexmor\nArchitecture: any\n' >"$shlibs/debian/control"
  libs=$(cd "$shlibs" && dpkg-shlibdeps -O "$OLDPWD/$stage/usr/bin/vexmor" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  rm -rf "$shlibs"
  [ -n "$libs" ] || { echo "package: dpkg-shlibdeps found no libraries for $arch" >&2; exit 1; }

  # Recommends: the tools of the board commands the controller runs (amixer for the board's
  # mixer script, fbgrab, the network restart's sudo, ifdown and ifup, /sbin/reboot, lsusb) and
  # the probes' and the update script's (ip, openssl, wget).
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  cat >"$stage/DEBIAN/control" <<CONTROL
Package: vexmor
Version: $version
Architecture: $arch
Maintainer: vexmor developers <vexmor@example.org>
Installed-Size: $size
Depends: $libs, init-system-helpers (>= 1.52), fonts-dejavu-core, fonts-dejavu-extra, fonts-paratype
Recommends: alsa-utils, fbgrab, ifupdown, iproute2, openssl, sudo, systemd-sysv, usbutils, wget
Section: hamradio
Priority: optional
Description: controller of an HF linear amplifier with automatic antenna tuner
 The control program of the amplifier's board: it drives the front-panel
 display and buttons, talks to the amplifier's and the power supply's
 micro-controllers, follows the companion transceiver's frequency, tunes the
 antenna, protects the amplifier and offers remote operation over WebSocket
 with audio both ways.
 .
 It runs as the systemd service vexmor.service; its settings are the files
 under /opt/set, which the package never replaces.
CONTROL
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$stage/DEBIAN/md5sums"
  chmod 0644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles"
  deb="dist/vexmor_${version}_${arch}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "package: $deb"
  # Errors fail the package, and so does any of the hardening tags (the pedantic and
  # informational ones included); other warnings and notes are printed.
  report=$(lintian --fail-on error --pedantic --display-info --tag-display-limit 0 "$deb") || {
    echo "package: lintian reports errors for $deb" >&2
    status=1
  }
  [ -z "$report" ] || printf '%s\n' "$report"
  if grep -q ' hardening-' <<<"$report"; then
    echo "package: lintian finds the program of $deb built without some hardening" >&2
    status=1
  fi
  rm -rf "$stage"
done

# The unit as systemd reads it, in a root holding the package's files and this system's units
# (the targets it names): its settings, its dependencies and its program.
verify=$(mktemp -d)
dpkg-deb -x "dist/vexmor_${version}_${arches[0]}.deb" "$verify"
mkdir -p "$verify/usr/lib/systemd/system"
cp -an /lib/systemd/system/. "$verify/lib/systemd/system/"
cp -an /usr/lib/systemd/system/. "$verify/usr/lib/systemd/system/"
if ! systemd-analyze verify --root="$verify" vexmor.service; then
  echo "package: systemd-analyze verify fails on vexmor.service" >&2
  status=1
fi
rm -rf "$verify"
exit $status
