#!/bin/sh
# User-interface update of the amplifier's board. Fetches nothing unless an update source is
# configured (first line of /opt/set/update_source: a base URL, or a local directory such as a
# mounted USB stick). With one, it takes "vexmor-ui.tar.gz" and its detached signature
# "vexmor-ui.tar.gz.sig" from there, verifies the signature with the update key installed on
# the board (/opt/set/update_key.pem, a public key), and only then unpacks the archive into a
# fresh directory and runs the archive's own install.sh. An archive that is not signed by the
# holder of that key is never unpacked, let alone run.
#
# Report, as the controller reads it: progress lines; "ALLOK" on success; on failure
# "ZUNAE err=<code> <reason>", the code from the line's eleventh character:
#   1 no update source configured   2 download failed   3 signature missing, not valid or no key
#   4 archive unreadable            5 installer missing or failed
# An argument "service" marks the run started from remote service mode in the log.
# VEXMOR_ROOT (empty on the board) is prefixed to the board's own paths, for tests on a PC.

mode=${1:-local}
root=${VEXMOR_ROOT:-}
source_file=$root/opt/set/update_source
key=$root/opt/set/update_key.pem
work=$root/tmp/vexmor-ui-update

made=""

fail() {
  echo "ZUNAE err=$1 $2"
  logger -t vexmor-update "UI update ($mode) failed: $2" 2>/dev/null
  [ -z "$made" ] || rm -rf "$work"
  exit "$1"
}

fetch() {
  case "$url" in
    /*) cp "$url/$1" "$work/$1" ;;
    *) command -v wget >/dev/null 2>&1 || return 1
       wget -q -T 30 -O "$work/$1" "$url/$1" ;;
  esac
}

echo "UI update ($mode) start"
[ -r "$source_file" ] || fail 1 "no update source configured"
url=$(head -n 1 "$source_file")
[ -n "$url" ] || fail 1 "no update source configured"
[ -r "$key" ] || fail 3 "no update key configured"
command -v openssl >/dev/null 2>&1 || fail 3 "no signature check tool"

rm -rf "$work"
mkdir -p "$work/unpacked" || fail 2 "no room for the download"
made=1
echo "downloading"
fetch vexmor-ui.tar.gz || fail 2 "download failed"
fetch vexmor-ui.tar.gz.sig || fail 3 "signature missing"
echo "checking"
openssl dgst -sha256 -verify "$key" -signature "$work/vexmor-ui.tar.gz.sig" "$work/vexmor-ui.tar.gz" >/dev/null 2>&1 ||
  fail 3 "signature not valid"
tar -xzf "$work/vexmor-ui.tar.gz" --no-same-owner -C "$work/unpacked" || fail 4 "archive unreadable"
[ -x "$work/unpacked/install.sh" ] || fail 5 "installer missing"
echo "installing"
"$work/unpacked/install.sh" || fail 5 "installer failed"
rm -rf "$work"
echo "ALLOK"
