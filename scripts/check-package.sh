#!/usr/bin/env bash
# Installs the amd64 package of dist/ (made by scripts/package.sh) with apt into a throw-away
# Debian root made by debootstrap, and checks that every file lies where the service unit and
# the controller expect it, that the program runs there, that the settings of a fresh board are
# put in /opt/set and that an upgrade and a purge leave the user's settings alone; and that the
# unit's exposure (systemd-analyze security) is 6.0 or less, the program is built hardened and
# the board commands work within the unit's capabilities.
#
#   bash scripts/check-package.sh [ROOT]    default build-pkgroot/ (made again each run)
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# debootstrap, systemd-analyze (its exposure figure of the unit) and readelf.
missing=()
for p in debootstrap systemd binutils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
version=$(sed -n 's/^constexpr char kSwVersion\[\] = "\(.*\)";$/\1/p' src/record/version.h)
deb="dist/vexmor_${version}_amd64.deb"
[ -f "$deb" ] || { echo "check-package: no $deb; run scripts/package.sh amd64 first" >&2; exit 1; }

root=${1:-build-pkgroot}
$SUDO rm -rf "$root"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "check-package: debootstrap $suite into $root"
$SUDO debootstrap --variant=minbase "$suite" "$root" http://deb.debian.org/debian >/dev/null
$SUDO cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { $SUDO chroot "$root" "$@"; }

failures=0
check() {
  local what=$1
  shift
  if in_root sh -c "$*" >/dev/null 2>&1; then
    echo "ok      $what"
  else
    echo "FAILED  $what"
    failures=$((failures + 1))
  fi
}

$SUDO cp "$deb" "$root/tmp/vexmor.deb"
echo "check-package: apt-get install of $deb and its dependencies"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/vexmor.deb >/dev/null

check "the program is /usr/bin/vexmor and runs" '/usr/bin/vexmor --help | grep -q -- --root'
check "the unit is installed and enabled" 'test -f /lib/systemd/system/vexmor.service && test -L /etc/systemd/system/multi-user.target.wants/vexmor.service'
check "the unit's program and working directory exist" \
  'test -x "$(sed -n "s/^ExecStart=\\([^ ]*\\).*$/\\1/p" /lib/systemd/system/vexmor.service)" && test -d "$(sed -n "s/^WorkingDirectory=//p" /lib/systemd/system/vexmor.service)"'
for picture in start start120 status statusB img1 img1b img3 img3b m5a; do
  check "picture $picture.png in the working directory" "test -s /opt/Vexmor/$picture.png"
done
check "the board's update scripts" 'test -x /opt/Vexmor/getpack.sh && test -x /opt/Vexmor/getpack2.sh'
check "the board's probes on the PATH" 'command -v my_zuna && command -v my_temp && my_temp | grep -q temp='
for font in /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  /opt/fonts/PTS55F_W.ttf /opt/fonts/PTS75F_W.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf; do
  check "font $font" "test -s $font"
done
# The service's options file and the manual page's options.
check "the service's options file is a conffile the unit reads" \
  'grep -qx /etc/default/vexmor /var/lib/dpkg/info/vexmor.conffiles && grep -q "^VEXMOR_OPTIONS=" /etc/default/vexmor && grep -qx "EnvironmentFile=-/etc/default/vexmor" /lib/systemd/system/vexmor.service && grep -qx "ExecStart=/usr/bin/vexmor \$VEXMOR_OPTIONS" /lib/systemd/system/vexmor.service'
for option in $(in_root /usr/bin/vexmor --help | grep -o -- '--[a-z-]*' | sort -u); do
  check "the manual page names $option" "zcat /usr/share/man/man8/vexmor.8.gz | sed 's/\\\\-/-/g' | grep -q -- '$option'"
done

# The unit's exposure as systemd rates it, and the program's hardening.
exposure=$(systemd-analyze security --offline=yes "$root/lib/systemd/system/vexmor.service" 2>/dev/null |
  sed -n 's/^.*Overall exposure level for vexmor.service: \([0-9.]*\).*$/\1/p')
echo "check-package: the unit's exposure is ${exposure:-unknown}"
check "the unit's exposure is 6.0 or less" "awk 'BEGIN { exit !(\"${exposure:-99}\" + 0 <= 6.0) }'"
program=$root/usr/bin/vexmor
hardening() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "ok      $what"; else echo "FAILED  $what"; failures=$((failures + 1)); fi
}
hardening "the program is position-independent" sh -c "readelf -hW '$program' | grep -q 'Type: *DYN'"
hardening "its relocations are read-only (relro)" sh -c "readelf -lW '$program' | grep -q GNU_RELRO"
hardening "and bound at start (bindnow)" sh -c "readelf -dW '$program' | grep -q 'FLAGS.*BIND_NOW'"
hardening "its C library calls are fortified" sh -c "readelf --dyn-syms -W '$program' | grep -q '__[a-z]*printf_chk'"
hardening "its stack is protected" sh -c "readelf --dyn-syms -W '$program' | grep -q __stack_chk_fail"

# The board commands the controller runs, under the unit's capability bounding set and with no
# new privileges, as the service runs them (setpriv does for one command what the unit's
# settings do for the service); each in a mount namespace of its own with /proc, so the host's
# mounts stay as they are. What needs the board itself (the screen, the reboot through
# systemd, the real network) is left out.
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$root/lib/systemd/system/vexmor.service" |
  tr ' ' '\n' | sed -n 's/^CAP_\(.*\)$/+\1/p' | tr '[:upper:]' '[:lower:]' | paste -sd, -)
board() {
  local what=$1 command=$2
  if $SUDO unshare -m chroot "$root" sh -c "mount -t proc proc /proc &&
      exec setpriv --no-new-privs --bounding-set=-all,$caps -- sh -c '$command'" >/dev/null 2>&1; then
    echo "ok      board command: $what"
  else
    echo "FAILED  board command: $what"
    failures=$((failures + 1))
  fi
}
echo "check-package: the board commands under the capabilities $caps"
board "remounts of the settings partition" \
  'mount -t tmpfs -o ro tmpfs /opt/set && mount -o remount defaults,rw /opt/set && touch /opt/set/good && mount -v -n -o remount -r /opt/set && ! touch /opt/set/x 2>/dev/null'
board "removal of the update marker" 'touch /tmp/good && rm -f /tmp/good >/dev/null 2>&1 && ! test -e /tmp/good'
board "real-time priorities" 'chrt -r 99 true'
board "sudo of the network restart" 'sudo -n true && sudo -n ifdown --no-act --force --exclude=lo -a && sudo -n ifup --no-act --exclude=lo -a --allow=hotplug'
board "the probes" 'my_zuna && my_temp | grep -q temp='
board "the UI update without a source" '/opt/Vexmor/getpack.sh | grep -q "ZUNAE err=1"'
board "lsusb" 'command -v lsusb && lsusb | wc -l'
board "the tools of the other commands" 'command -v fbgrab && command -v stty && command -v tput && test -x /sbin/reboot'

check "fresh-board settings in /opt/set" 'cmp -s /opt/set/setup.txt /usr/share/vexmor/defaults/setup.txt'
check "the controller reads the fresh-board settings" \
  'mkdir -p /tmp/r/opt && cp -r /opt/set /tmp/r/opt/ && /usr/bin/vexmor --root /tmp/r --dump-setup | cmp -s - /opt/set/setup.txt'

# The user's settings across an upgrade (the same package again) and a purge.
in_root sh -c 'sed -i "s/^EnableKeyb: .*/EnableKeyb: 0/" /opt/set/setup.txt && echo mine > /opt/set/antenna.txt'
in_root env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/vexmor.deb >/dev/null
check "an upgrade keeps the user's settings" 'grep -qx "EnableKeyb: 0" /opt/set/setup.txt && grep -qx mine /opt/set/antenna.txt'
in_root rm /opt/set/setup.txt
in_root env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/vexmor.deb >/dev/null
check "a missing settings file comes back, the others stay" 'cmp -s /opt/set/setup.txt /usr/share/vexmor/defaults/setup.txt && grep -qx mine /opt/set/antenna.txt'
in_root env DEBIAN_FRONTEND=noninteractive dpkg --purge vexmor >/dev/null
check "a purge removes the program and the unit" '! test -e /usr/bin/vexmor && ! test -e /lib/systemd/system/vexmor.service && ! test -e /etc/systemd/system/multi-user.target.wants/vexmor.service'
check "a purge leaves the user's settings" 'test -f /opt/set/setup.txt && grep -qx mine /opt/set/antenna.txt'

if [ $failures -gt 0 ]; then
  echo "check-package: $failures checks failed"
  exit 1
fi
echo "check-package: all checks passed"
