#!/usr/bin/env bash
# A headless whole-volume search against reading the image with cat, in one run.
#
# Makes a FAT image with mkfs.fat and fills it with file data by mtools (unless IMAGE exists
# already: then it is searched as it is), reads it once to have it in the page cache, then
# times `cat IMAGE > /dev/null` and a search of every sector for a pattern that is not there,
# alternately, REPS times each. Prints the medians and best runs, their ratios (search / cat),
# the median ratio of each search to the cat run just before it, and, when strace is
# installed, how many pread calls the search made.
#
# With -n, each run of KORVE searches the volume N times (F5, then F7 again and again) and
# each cat reads the image N times: on a small image the searches then outweigh KORVE's start.
#
#   bench/whole_volume_search.sh                      # a 32 MB FAT16 image, made and removed
#   bench/whole_volume_search.sh -n 50 -r 21          # the same, 50 searches a run
#   bench/whole_volume_search.sh /tmp/big.img 2047M   # made once, kept for the next run
#   bench/whole_volume_search.sh -F 32 /tmp/huge.img 32G
set -euo pipefail

usage() {
    cat <<'EOF'
usage: whole_volume_search.sh [-r REPS] [-n SEARCHES] [-k KORVE] [-F 12|16|32] [IMAGE [SIZE]]
  IMAGE  the image to search; made when it does not exist (default: a temporary one)
  SIZE   the size of a new image: bytes, or with K, M, G (powers of 1024); default 32767K
  -r     repetitions of each timing (default 5)
  -n     searches in each run, and reads of the image by each cat (default 1)
  -k     the korve binary (default: build/korve beside this script)
  -F     the FAT type of a new image (default 16)
EOF
    exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
korve="$here/../build/korve"
reps=5
searches=1
fat=16
while getopts "r:n:k:F:h" option; do
    case $option in
        r) reps=$OPTARG ;;
        n) searches=$OPTARG ;;
        k) korve=$OPTARG ;;
        F) fat=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -le 2 ] || usage
image=${1:-}
size=${2:-32767K}

PATH=$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1
for tool in mkfs.fat mcopy mdir numfmt; do
    command -v "$tool" >/dev/null || { echo "whole_volume_search.sh: $tool is not installed" >&2; exit 1; }
done
[ -x "$korve" ] || { echo "whole_volume_search.sh: no korve at $korve (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$image" ] || image=$work/volume.img

bytesFree() {
    mdir -i "$image" :: | grep 'bytes free' | tr -cd '0-9'
}

# Whole files of random bytes, then one that takes the last free cluster: every data sector
# holds file data, as on a full disk (no sparse holes).
makeImage() {
    local bytes chunk free count=0
    bytes=$(numfmt --from=iec "$size")
    echo "making a FAT$fat image of $bytes bytes at $image"
    mkfs.fat -F "$fat" -C "$image" $((bytes / 1024)) >/dev/null
    chunk=$((bytes / 32))
    ((chunk >= 1048576)) || chunk=1048576
    ((chunk <= 67108864)) || chunk=67108864
    head -c "$chunk" /dev/urandom >"$work/chunk"
    free=$(bytesFree)
    while ((free >= chunk)); do
        count=$((count + 1))
        mcopy -i "$image" "$work/chunk" "::DATA$count.BIN"
        free=$(bytesFree)
    done
    if ((free > 0)); then
        head -c "$free" /dev/urandom >"$work/last"
        mcopy -i "$image" "$work/last" ::LAST.BIN
    fi
    rm -f "$work/chunk" "$work/last"
}

[ -e "$image" ] || makeImage

# Sector mode, a search for "KORVE-NOT-HERE!!" in hex (each further one with F7, from the
# same place), then out of sector mode and KORVE.
pattern=$(printf 'KORVE-NOT-HERE!!' | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
again=$(for ((i = 1; i < searches; i++)); do printf ' F7'; done)
printf 'RET F3 F5 "%s" RET%s F9 F9\n' "$pattern" "$again" >"$work/keys"

search() { "$korve" --read-only --script "$work/keys" "$image"; }

# A run that fails says so once, before any timing.
if ! error=$(search 2>&1 >/dev/null) || [ -n "$error" ]; then
    echo "whole_volume_search.sh: korve cannot search $image: $error" >&2
    exit 1
fi

cat "$image" >/dev/null  # into the page cache

# The wall-clock time of a command, whole processes included, in seconds.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}
copies=()
for ((i = 0; i < searches; i++)); do copies+=("$image"); done
catImage() { cat "${copies[@]}" >/dev/null; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/cat.times"
: >"$work/search.times"
for ((i = 1; i <= reps; i++)); do
    seconds catImage >>"$work/cat.times"
    seconds search >>"$work/search.times"
done

# The median, and the best run, which a loaded machine disturbs least.
best() { sort -g | head -n 1; }
catTime=$(median <"$work/cat.times")
searchTime=$(median <"$work/search.times")
catBest=$(best <"$work/cat.times")
searchBest=$(best <"$work/search.times")
echo "image: $image ($(stat -c %s "$image") bytes), $searches searches a run"
echo "cat IMAGE > /dev/null:     median $catTime s, best $catBest s ($(tr '\n' ' ' <"$work/cat.times"))"
echo "korve whole-volume search: median $searchTime s, best $searchBest s ($(tr '\n' ' ' <"$work/search.times"))"
# Each search against the cat just before it, which a machine whose speed drifts disturbs least.
pairRatio=$(paste "$work/search.times" "$work/cat.times" | awk '{ print $1 / $2 }' | median)
awk -v s="$searchTime" -v c="$catTime" -v sb="$searchBest" -v cb="$catBest" -v pr="$pairRatio" \
    'BEGIN { printf "ratio search / cat: %.2f (medians), %.2f (best runs), %.2f (median of the pairs)\n", s / c, sb / cb, pr }'

if command -v strace >/dev/null; then
    strace -f -c -e trace=pread64 -o "$work/strace" "$korve" --read-only --script "$work/keys" "$image" >/dev/null
    calls=$(awk '$NF == "pread64" { print $4 }' "$work/strace")
    echo "pread calls of the run ($searches searches): ${calls:-0}"
else
    echo "pread calls of the search: not counted (strace is not installed)"
fi
