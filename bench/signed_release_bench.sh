#!/usr/bin/env bash
# What checking signed releases costs, whole launcher process against whole launcher process,
# the two sides taking turns round by round. Both sides are the same velalauncher.exe against
# the same service stand-in on loopback and the same signed release; only the reference's
# settings.ini lists no release key, so it takes the list unsigned:
#   no_update_signed: a start with nothing to update (version, list, client started): ours
#              also fetches update.xml.sig and checks its Ed25519 signature, list digest,
#              version, expiry and serial
#   update_signed:     a whole update through the window (offscreen) of FILES small files and one
#              BIG_MIB file onto a fresh copy of the old installation: ours also checks the
#              signature file and the SHA-256 of every download
# Wall from exec until the client stand-in has recorded its start and the side's processes have
# ended; CPU and peak RSS of the launcher.
#
#   bash bench/signed_release_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: ROUNDS (15), FILES (300), BIG_MIB (64).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
own_process_view "$@"

bench_init "${1:-}"
rounds="${ROUNDS:-15}"
files="${FILES:-300}"
big_mib="${BIG_MIB:-64}"
need "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" "$bin_dir/vela-service" \
     "$bin_dir/vela-publish" /usr/bin/openssl

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2> /dev/null || true
    wait "$service_pid" 2> /dev/null || true
  fi
  [[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"
  bench_cleanup
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/run" "$work/release"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_DIRS="$work/home" XDG_CONFIG_DIRS="$work/home"
export VELAGC_STAY_SECONDS=60 VELA_UI=offscreen
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2> /dev/null

"$bin_dir/vela-service" --release "$work/release" --port 0 > "$work/ready" &
service_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/ready" 2> /dev/null && break; sleep 0.05; done
port="$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$work/ready")"
[[ -n "$port" ]] || { echo "vela-service did not come up" >&2; exit 1; }
base="http://127.0.0.1:$port/"

# publish PRODUCT VERSION: a signed release of the product on the stand-in, served byte for
# byte; prints the ReleaseKeys line.
publish() {
  rm -rf "$work/release.new"
  "$bin_dir/vela-publish" --product "$1" --out "$work/release.new" --release-version "$2" \
    --base-url "$base" --sign-key "$work/key.pem" --serial "$3" --notes "signed" 2> /dev/null
  rm -rf "$work/release" && mv "$work/release.new" "$work/release"
}

# install DIR SIGNED: the launcher and client in DIR, production mode (scrambled log), every
# API host on the stand-in, the release key listed when SIGNED is 1.
install_launcher() {
  mkdir -p "$1"
  cp "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" "$1/"
  {
    echo "[Service]"
    for i in 0 1 2 3 4; do echo "ApiBase$i=$base"; done
    [[ "$2" == 1 ]] && echo "$keys_line"
  } > "$1/settings.ini"
  return 0
}

record_of() { echo "$1/velagc_starts.log"; }

# --- nothing to update ---
mkdir -p "$work/product"
echo "4.8.1.1" > "$work/product/version.dat"
keys_line="$(publish "$work/product" 1820 1)"
for side in signed plain; do
  install_launcher "$work/inst-$side" "$([[ $side == signed ]] && echo 1 || echo 0)"
  cp "$work/product/version.dat" "$work/inst-$side/"
done
warm "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe"

id=no_update_signed
bench_meta $id title "Start with nothing to update, signed release checked"
bench_meta $id ours "velalauncher.exe, ReleaseKeys set"
bench_meta $id ref "velalauncher.exe, no ReleaseKeys"
bench_meta $id goal_ratio 1.1
bench_meta $id note "the same launcher, stand-in and signed release on both sides; ours also fetches and checks update.xml.sig"
side_run() {  # ID SIDE INSTALLATION (measure ends the client the run started)
  measure "$1" "$2" --record "$(record_of "$3")" -- "$3/velalauncher.exe"
}
ours() { side_run no_update_signed ours "$work/inst-signed"; }
ref() { side_run no_update_signed ref "$work/inst-plain"; }
interleave "$rounds" ours ref
for side in signed plain; do
  n="$(grep -c "update list refused" <("$bin_dir/vela-logcat" "$work/inst-$side/pv_log/"* 2> /dev/null) || true)"
  [[ "$n" == 0 ]] || { echo "the $side side refused its list" >&2; exit 1; }
done

# --- an update through the window ---
rm -rf "$work/product" "$work/inst-signed" "$work/inst-plain"
mkdir -p "$work/product/data" "$work/old"
python3 - "$work/product/data" "$files" << 'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1024, 65536)))
PY
head -c $((big_mib << 20)) /dev/urandom > "$work/product/data/big.pak"
cp "$bin_dir/velagc.exe" "$work/product/"
publish "$work/product" 1900 2 > /dev/null
install_launcher "$work/old" 0
printf '[Install]\nflag=1\n' > "$work/old/config.ini.seed"
mkdir -p "$work/old/config" && mv "$work/old/config.ini.seed" "$work/old/config/config.ini"
warm "$work/release/files/product/data/"*

# fresh SIDE: a copy of the old installation, its writes on the disk before the run.
fresh() {
  rm -rf "$work/inst-$1"
  cp -a "$work/old" "$work/inst-$1"
  [[ "$1" == signed ]] && echo "$keys_line" >> "$work/inst-$1/settings.ini"
  sync
}
id=update_signed
bench_meta $id title "Update of $files small files and one $big_mib MiB file through the window, signed release checked"
bench_meta $id ours "velalauncher.exe, ReleaseKeys set"
bench_meta $id ref "velalauncher.exe, no ReleaseKeys"
bench_meta $id goal_ratio 1.1
bench_meta $id note "the same launcher, stand-in and signed release on both sides, window offscreen; ours also checks update.xml.sig and the SHA-256 of every download; each run on a fresh copy of the old installation after sync"
ours() { fresh signed; side_run update_signed ours "$work/inst-signed"; }
ref() { fresh plain; side_run update_signed ref "$work/inst-plain"; }
interleave "$rounds" ours ref
for side in signed plain; do
  cmp -s "$work/inst-$side/data/big.pak" "$work/product/data/big.pak" ||
    { echo "the $side side did not install the release" >&2; exit 1; }
done
bench_report
