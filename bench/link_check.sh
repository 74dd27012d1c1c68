#!/usr/bin/env bash
# Checks link_proxy.py against its own figures, for each profile, with curl through the proxy to
# nginx on loopback:
#   - a new connection and one tiny request: two round trips (set-up, then the request);
#   - a tiny request on that open connection: one round trip;
#   - one large file: size / rate from its first byte to its last (and about two round trips
#     more for the whole request).
# Each figure is the median of a few tries, expected beside measured, within 10 %; the proxy's
# own CPU seconds for the profile's runs are printed too. Exits non-zero when a figure is out.
# Under run_all.sh (RESULTS_DIR set) the table also goes to RESULTS_DIR/link_check.md.
#
#   bash bench/link_check.sh [PROFILE...]     default: broadband far
# Environment: BROADBAND_MIB (64), FAR_MIB (16), TRIES (5).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

profiles=("$@")
((${#profiles[@]})) || profiles=(broadband far)
tries="${TRIES:-5}"
need /usr/sbin/nginx /usr/bin/curl

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/link-check-XXXXXX")"
chmod 755 "$work"
cleanup() {
  stop_link_proxy
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root"
echo ok > "$work/root/ping"
start_nginx "$work/nginx" "$work/root" "sendfile on; tcp_nopush on;"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
table="$work/table.md"
{
  echo "| profile | figure | expected | measured | within 10 % |"
  echo "|---|---|---|---|---|"
} > "$table"
bad=0
# row PROFILE FIGURE EXPECTED_S MEASURED_S
row() {
  local verdict
  verdict=$(awk -v e="$3" -v m="$4" \
    'BEGIN { d = m / e - 1; if (d < 0) d = -d; print (d <= 0.10) ? "yes" : "NO" }')
  [[ "$verdict" == yes ]] || bad=1
  printf '| %s | %s | %.1f ms | %.1f ms | %s |\n' "$1" "$2" "$(ms "$3")" "$(ms "$4")" "$verdict" \
    >> "$table"
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
calc() { awk -v b="$bytes" -v r="$rate_mbit" -v t="$rtt" -v f="${first:-0}" -v w="${total:-0}" \
  "BEGIN { print $1 }"; }

# pings: through the running proxy, TRIES times a new connection and a tiny request, then one
# more on it; sets new_s and open_s, the medians.
pings() {
  : > "$work/new"
  : > "$work/open"
  for ((i = 0; i < tries; ++i)); do
    curl -s -f -o /dev/null -o /dev/null -w '%{time_total}\n' "$link_base/ping" "$link_base/ping" \
      > "$work/pair"
    sed -n 1p "$work/pair" >> "$work/new"
    sed -n 2p "$work/pair" >> "$work/open"
  done
  new_s="$(median < "$work/new")"
  open_s="$(median < "$work/open")"
}

# What the machine adds on its own (process wake-ups, the proxy's hops), not part of the check.
start_link_proxy loopback "$nginx_port"
pings
stop_link_proxy
own="the machine's own part (the proxy without delay): a new connection and a tiny request"
own+=" $(ms "$new_s") ms, one on the open connection $(ms "$open_s") ms"

for profile in "${profiles[@]}"; do
  case "$profile" in
    broadband) rtt=0.040 rate_mbit=100 mib="${BROADBAND_MIB:-64}" ;;
    far) rtt=0.150 rate_mbit=20 mib="${FAR_MIB:-16}" ;;
    *) echo "unknown profile: $profile" >&2; exit 2 ;;
  esac
  head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/root/big.bin"
  warm "$work/root/big.bin"
  start_link_proxy "$profile" "$nginx_port" "$work/proxy.log"
  echo "link check: $profile (${rtt} s, $rate_mbit Mbit/s)..." >&2
  bytes=$((mib * 1024 * 1024))
  pings
  row "$profile" "new connection + tiny request (2 round trips)" "$(calc '2 * t')" "$new_s"
  row "$profile" "tiny request on an open connection (1 round trip)" "$rtt" "$open_s"
  curl -s -f -o /dev/null -w '%{time_starttransfer} %{time_total}\n' "$link_base/big.bin" \
    > "$work/big"
  read -r first total < "$work/big"
  row "$profile" "$mib MiB file, first byte to last (size / rate)" "$(calc 'b * 8 / (r * 1e6)')" \
    "$(calc 'w - f')"
  row "$profile" "$mib MiB file, whole request (size / rate + 2 round trips)" \
    "$(calc 'b * 8 / (r * 1e6) + 2 * t')" "$total"
  stop_link_proxy
  cpu="$(sed -n 's/^link_proxy: cpu \([0-9.]*\) s.*/\1 s/p' "$work/proxy.log")"
  echo "| $profile | the proxy's own CPU over these runs | | $cpu | |" >> "$table"
done

cat "$table"
echo "$own"
if [[ -n "${RESULTS_DIR:-}" ]]; then
  {
    echo "The shaping proxy (\`bench/link_proxy.py\`) checked against its own figures by"
    echo "\`bench/link_check.sh\` (curl through the proxy to nginx, medians of $tries tries):"
    echo
    cat "$table"
    echo
    echo "Not counted in the figures above: $own."
  } > "$RESULTS_DIR/link_check.md"
fi
exit "$bad"
