#!/usr/bin/env bash
# The un-erase of a large file on a large FAT32 volume: KORVE's lookup and recovery,
# headless, against mtype of the same file, in one run. Prints the medians, their ratio and
# KORVE's peak memory.
#
#   bench/unerase_fat32.sh [-r REPS] [-k KORVE] [-g VOLUME_GB] [-m FILE_MB] [-s SECTORS] [SCRATCH]
#
# Makes a sparse FAT32 image of VOLUME_GB (mkfs.fat, SECTORS sectors of 512 bytes a cluster,
# mkfs.fat's choice unless given) in SCRATCH (a temporary folder unless given), copies in a
# file of FILE_MB (zeros, the image kept sparse) past a filler, erases it with mdel, and times
# the recovery from a copy of the erased image at each repetition. With strace installed it
# also counts the recovery's fdatasync calls. The images are removed at the end. Needs
# dosfstools, mtools, util-linux and GNU time.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
reps=5
korve="$(dirname "$0")/../build/korve"
gigabytes=32
megabytes=1024
clusterSectors=
while getopts "r:k:g:m:s:" option; do
    case "$option" in
        r) reps=$OPTARG ;;
        k) korve=$OPTARG ;;
        g) gigabytes=$OPTARG ;;
        m) megabytes=$OPTARG ;;
        s) clusterSectors=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
scratch=$(mktemp -d ${1:+-p "$1"})
trap 'rm -rf "$scratch"' EXIT
erased=$scratch/erased.img
image=$scratch/volume.img

mkfs.fat -F 32 ${clusterSectors:+-s "$clusterSectors"} -C "$image" $((gigabytes * 1024 * 1024)) >/dev/null
# A filler first, so that the file lies past cluster 65535 of the volume.
truncate -s 2G "$scratch/filler"
mcopy -i "$image" "$scratch/filler" ::FILLER.BIN
rm "$scratch/filler"
truncate -s "${megabytes}M" "$scratch/big"
mcopy -i "$image" "$scratch/big" ::BIG.DAT
rm "$scratch/big"
fallocate --dig-holes "$image"

# mtype reads the file whole, as a copy of it would; the recovery reads the FAT and the
# directory and writes the chain.
. "$(dirname "$0")/timing.sh"
cp --sparse=always "$image" "$erased"
mdel -i "$erased" ::BIG.DAT
printf 'RET F5 "y" "n" "BIG.DAT" RET F9\n' >"$scratch/keys.txt"
mtype -i "$image" ::BIG.DAT >/dev/null  # the cache warmed
: >"$scratch/korve.times"
: >"$scratch/mtype.times"
for _ in $(seq 1 "$reps"); do
    timed_into "$scratch/mtype.times" mtype -i "$image" ::BIG.DAT
    cp --sparse=always "$erased" "$scratch/run.img"
    timed_with_peak_into "$scratch/korve.times" "$korve" --script "$scratch/keys.txt" "$scratch/run.img"
done
# The last run's result, as the FAT tools read it.
fsck.fat -n "$scratch/run.img" >/dev/null
cmp <(mtype -i "$scratch/run.img" ::BIG.DAT) <(mtype -i "$image" ::BIG.DAT)

clusterBytes=$(fsck.fat -n -v "$image" 2>/dev/null | awk '/bytes per cluster/ { print $1 }')
report_ratio "un-erase of a $megabytes MB file on a $gigabytes GB FAT32 volume of $clusterBytes-byte clusters" \
    "$scratch/korve.times" mtype "$scratch/mtype.times" "$reps"
report_peak "$scratch/korve.times"
if command -v strace >/dev/null; then
    cp --sparse=always "$erased" "$scratch/run.img"
    strace -f -c -e trace=fdatasync -o "$scratch/strace" "$korve" --script "$scratch/keys.txt" "$scratch/run.img" >/dev/null
    echo "fdatasync calls of the recovery: $(awk '$NF == "fdatasync" { print $4 }' "$scratch/strace")"
fi
