#!/usr/bin/env bash
# File mode on a file of nearly 4 GB on a large FAT32 volume, and End: KORVE walks the
# file's whole chain and shows its last cluster, headless, against mtype reading the same
# file, in one run. Prints the medians, their ratio and KORVE's peak memory.
#
#   bench/file_mode_end.sh [-r REPS] [-k KORVE] [-g VOLUME_GB] [-m FILE_MB] [-s SECTORS] [SCRATCH]
#
# Makes a sparse FAT32 image of VOLUME_GB (mkfs.fat, SECTORS per cluster if given) in SCRATCH
# (a temporary folder unless given) with one file of FILE_MB (zeros, the image kept sparse)
# past a small filler, and removes it at the end. Needs dosfstools, mtools, util-linux and
# GNU time.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
reps=5
korve="$(dirname "$0")/../build/korve"
gigabytes=32
megabytes=4095
sectors=
while getopts "r:k:g:m:s:" option; do
    case "$option" in
        r) reps=$OPTARG ;;
        k) korve=$OPTARG ;;
        g) gigabytes=$OPTARG ;;
        m) megabytes=$OPTARG ;;
        s) sectors=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
scratch=$(mktemp -d ${1:+-p "$1"})
trap 'rm -rf "$scratch"' EXIT
image=$scratch/volume.img

mkfs.fat -F 32 ${sectors:+-s "$sectors"} -C "$image" $((gigabytes * 1024 * 1024)) >/dev/null
printf 'a file before the large one\r\n' >"$scratch/first"
mcopy -i "$image" "$scratch/first" ::FIRST.TXT
truncate -s "${megabytes}M" "$scratch/big"
mcopy -i "$image" "$scratch/big" ::BIG.DAT
rm "$scratch/big"
fallocate --dig-holes "$image"
clusters=$(mshowfat -i "$image" ::BIG.DAT | tr '<,>' '\n\n\n' | awk -F- 'NF == 2 { n += $2 - $1 + 1 } NF == 1 && $1 ~ /^[0-9]+$/ { n++ } END { print n }')

printf 'RET F4 "BIG.DAT" RET END\n' >"$scratch/keys.txt"
. "$(dirname "$0")/timing.sh"
mtype -i "$image" ::BIG.DAT >/dev/null  # the cache warmed
"$korve" --read-only --script "$scratch/keys.txt" --screen-dump "$scratch/screen.txt" "$image"
: >"$scratch/korve.times"
: >"$scratch/mtype.times"
for _ in $(seq 1 "$reps"); do
    timed_into "$scratch/mtype.times" mtype -i "$image" ::BIG.DAT
    timed_with_peak_into "$scratch/korve.times" "$korve" --read-only --script "$scratch/keys.txt" "$image"
done

# The view End shows is the file's last cluster, as mshowfat ends the chain.
last=$(mshowfat -i "$image" ::BIG.DAT | grep -o '[0-9]*>' | tr -d '>')
shown=0x$(sed -n 's/.*Cluster: \([0-9A-F]\{8\}\)h.*/\1/p' "$scratch/screen.txt" | head -1)
if [ $((shown)) -ne "$last" ]; then
    echo "End showed cluster $((shown)), the file ends at cluster $last" >&2
    exit 1
fi

report_ratio "file mode and End on a $megabytes MB file of $clusters clusters on a $gigabytes GB FAT32 volume" \
    "$scratch/korve.times" mtype "$scratch/mtype.times" "$reps"
report_peak "$scratch/korve.times"
