#!/usr/bin/env bash
# vela-publish of a product folder against `zip -r -q` of the same folder then `md5sum` of its
# files (one process after the other), both whole processes taking turns round by round:
#   first    every run into an empty release folder (ours) or a new archive (the reference)
#   again    ours publishes into the folder of its last run with nothing changed; the
#            reference does all its work again, which is what it would have to do
#
#   bash bench/publish_bench.sh [BIN_DIR]
# Environment: FILES (3000), SIZE_MIB (400), ROUNDS (3), WORK (temp folder), OLD_PUBLISH (a
# second vela-publish, e.g. main's, timed beside ours on the first publication).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

bench_init "${1:-}"
files="${FILES:-3000}"
size_mib="${SIZE_MIB:-400}"
rounds="${ROUNDS:-3}"
publish="$bin_dir/vela-publish"
need "$publish" /usr/bin/zip /usr/bin/md5sum

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/publish-bench-XXXXXX")"
trap 'rm -rf "$work"; bench_cleanup' EXIT

# A product of $files files: three in four text (compressible), the rest random bytes, with
# four large files taking a third of the size.
echo "publish: making $files files of about $size_mib MiB..." >&2
python3 - "$work/product" "$files" "$size_mib" << 'PY'
import os, random, sys
root, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
total = mib << 20
large = total // 3 // 4
small = (total - 4 * large) // max(count - 4, 1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(2000)]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:size])
for i in range(count):
    path = os.path.join(root, f"d{i % 40}", f"s{i // 40}", f"f{i}" + (".txt" if i % 4 else ".bin"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = large if i < 4 else rng.randint(small // 2, small * 3 // 2)
    with open(path, "wb") as f:
        f.write(os.urandom(size) if i % 4 == 0 else text(size))
PY
(cd "$work/product" && find . -type f | sort > "$work/list")
bytes=$(du -sb "$work/product" | cut -f1)
find "$work/product" -type f -print0 | xargs -0 cat > /dev/null   # into the page cache

# The reference: zip of the folder, then md5sum of every file.
ref() {
  rm -f "$work/ref.zip"
  sync
  measure "$id" ref --cwd "$work/product" -- /usr/bin/zip -r -q "$work/ref.zip" . \
    --then /usr/bin/md5sum $(cat "$work/list")
}

jobs="$(nproc)"
id=publish_first
bench_meta $id title "Publishing $files files ($((bytes >> 20)) MiB) into an empty folder"
bench_meta $id ours "vela-publish --jobs $jobs"
bench_meta $id ref "zip -r -q, then md5sum of the files"
bench_meta $id goal_ratio 1.0
bench_meta $id note "ours also copies every file into files/, digests with SHA-256 besides MD5 and digests the package"
first() {
  rm -rf "$work/rel"
  sync
  measure $id ours -- "$publish" --product "$work/product" --out "$work/rel" \
    --release-version 1900 --jobs "$jobs"
}
interleave "$rounds" first ref

if [[ -n "${OLD_PUBLISH:-}" ]]; then
  id=publish_old
  bench_meta $id title "The same with the earlier publisher ($OLD_PUBLISH)"
  bench_meta $id ours "earlier vela-publish"
  bench_meta $id ref "zip -r -q, then md5sum of the files"
  old() {
    rm -rf "$work/rel-old"
    sync
    measure $id ours -- "$OLD_PUBLISH" --product "$work/product" --out "$work/rel-old"
  }
  interleave "$rounds" old ref
fi

id=publish_again
bench_meta $id title "Publishing the same $files files again into the same folder"
bench_meta $id ours "vela-publish --jobs $jobs, nothing changed"
bench_meta $id ref "zip -r -q, then md5sum of the files"
bench_meta $id goal_ratio 0.1
bench_meta $id note "ours takes the digests and both packages from the folder's .publish-cache"
again() {
  sync
  measure $id ours --stderr "$work/again.log" -- "$publish" --product "$work/product" \
    --out "$work/rel" --release-version 1900 --jobs "$jobs"
}
rm -rf "$work/rel"
"$publish" --product "$work/product" --out "$work/rel" --release-version 1900 > /dev/null 2>&1
interleave "$rounds" again ref
grep -q "reused $files of $files files" "$work/again.log" ||
  { echo "the unchanged publication did not reuse every file:" >&2; cat "$work/again.log" >&2; exit 1; }

# Ours' package holds what the reference's does.
mkdir -p "$work/unzip"
(cd "$work/unzip" && unzip -q "$work/rel/packages/product.zip")
diff -rq "$work/product" "$work/unzip" > /dev/null ||
  { echo "the package does not unpack to the product" >&2; exit 1; }
bench_report
