#!/bin/sh
# User-interface update of the amplifier's board. Fetches nothing unless an update source is
# configured (first line of /opt/set/update_source, a base URL). With one, it downloads
# "<URL>/vexmor-ui.tar.gz" and its "<URL>/vexmor-ui.tar.gz.sha256", checks the archive against
# the checksum, unpacks it into a fresh directory and runs the archive's own install.sh.
#
# Report, as the controller reads it: progress lines; "ALLOK" on success; on failure
# "ZUNAE err=<code> <reason>", the code from the line's eleventh character:
#   1 no update source configured   2 download failed   3 checksum mismatch
#   4 archive unreadable            5 installer missing or failed
# An argument "service" marks the run started from remote service mode in the log.

mode=${1:-local}
source_file=/opt/set/update_source
work=/tmp/vexmor-ui-update

made=""

fail() {
  echo "ZUNAE err=$1 $2"
  logger -t vexmor-update "UI update ($mode) failed: $2" 2>/dev/null
  [ -z "$made" ] || rm -rf "$work"
  exit "$1"
}

echo "UI update ($mode) start"
[ -r "$source_file" ] || fail 1 "no update source configured"
url=$(head -n 1 "$source_file")
[ -n "$url" ] || fail 1 "no update source configured"
command -v wget >/dev/null 2>&1 || fail 2 "no download tool"

rm -rf "$work"
mkdir -p "$work/unpacked" || fail 2 "no room for the download"
made=1
echo "downloading"
wget -q -T 30 -O "$work/vexmor-ui.tar.gz" "$url/vexmor-ui.tar.gz" || fail 2 "download failed"
wget -q -T 30 -O "$work/vexmor-ui.tar.gz.sha256" "$url/vexmor-ui.tar.gz.sha256" || fail 2 "checksum download failed"
echo "checking"
expected=$(awk '{ print $1; exit }' "$work/vexmor-ui.tar.gz.sha256")
actual=$(sha256sum "$work/vexmor-ui.tar.gz" | awk '{ print $1 }')
[ -n "$expected" ] && [ "$expected" = "$actual" ] || fail 3 "checksum mismatch"
tar -xzf "$work/vexmor-ui.tar.gz" -C "$work/unpacked" || fail 4 "archive unreadable"
[ -x "$work/unpacked/install.sh" ] || fail 5 "installer missing"
echo "installing"
"$work/unpacked/install.sh" || fail 5 "installer failed"
rm -rf "$work"
echo "ALLOK"
