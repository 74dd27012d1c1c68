#!/usr/bin/env bash
# Whether this host runs 32-bit x86 programs: runs one and says what happened. Exit 0 when it
# ran, 1 when it did not. A kernel may have its 32-bit emulation switched off
# ("ia32_emulation=off"), which no file on the disk tells; Wine's 32-bit loader then fails with
# "Exec format error". The program is a bare i386 ELF (no libraries) that only exits with 42.
set -uo pipefail
program="$(mktemp "${TMPDIR:-/tmp}/vela-i386-probe.XXXXXX")"
trap 'rm -f "$program"' EXIT
# ELF header (52 bytes), one loadable segment of the whole file at 0x08048000 (32 bytes), and at
# 0x54 the code: mov eax, 1 (exit); mov ebx, 42; int 0x80.
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$program"
printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$program"
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' >>"$program"
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$program"
printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$program"
printf '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >>"$program"
chmod +x "$program"
errors="$("$program" 2>&1 >/dev/null)"
status=$?
if [ "$status" -eq 42 ]; then
  echo "a 32-bit test program ran"
  exit 0
fi
echo "a 32-bit test program did not run: exit $status${errors:+, ${errors##*: }}"
exit 1
