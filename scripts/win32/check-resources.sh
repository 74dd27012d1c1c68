#!/usr/bin/env bash
# Checks a Windows launcher executable: its file type for its width and the resources the product
# needs: the built-in skin ("ZIPRES" 129, Chinese PRC), icon group 107, the version block
# 4.8.1.1 and the manifest. Prints each finding; exit 1 when any is missing.
#
#   scripts/win32/check-resources.sh EXE i686|x86_64
set -uo pipefail
exe=$1 arch=$2
case "$arch" in
  i686) want_type="PE32 executable (GUI) Intel 80386" ;;
  x86_64) want_type="PE32+ executable (GUI) x86-64" ;;
  *) echo "check-resources: the width must be i686 or x86_64" >&2; exit 2 ;;
esac
status=0
check() {  # description, then the command that must succeed
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "  ok: $what"; else echo "  MISSING: $what"; status=1; fi
}
echo "$exe: $(file -b "$exe")"
listing="$(wrestool -l "$exe" 2>&1)"
check "$want_type" grep -qF "$want_type" <<<"$(file -b "$exe")"
check "ZIPRES 129 (language 2052)" grep -qE "type='ZIPRES' --name=129 --language=2052" <<<"$listing"
check "icon group 107" grep -qE -- "--type=14 --name=107 " <<<"$listing"
# The fixed part of the version block: its signature, then the file and product versions.
version_block() {
  wrestool -x --raw --type=16 "$exe" 2>/dev/null | python3 -c '
import struct, sys
block = sys.stdin.buffer.read()
at = block.find(struct.pack("<I", 0xFEEF04BD))
if at < 0: sys.exit(1)
fm, fl, pm, pl = struct.unpack_from("<4I", block, at + 8)
for high, low in ((fm, fl), (pm, pl)):
    print("%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))'
}
check "version block 4.8.1.1" test "$(version_block | sort -u)" = "4.8.1.1"
check "manifest (administrator rights)" grep -q 'requireAdministrator' \
  <<<"$(wrestool -x --raw --type=24 "$exe" 2>/dev/null)"
exit $status
