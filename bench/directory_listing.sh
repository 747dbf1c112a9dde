#!/usr/bin/env bash
# A directory listing of many files paged to its end: KORVE's directory mode, headless,
# against mdir of the same directory, in one run. Prints the medians and their ratio.
#
#   bench/directory_listing.sh [-r REPS] [-k KORVE] [-n FILES] [IMAGE]
#
# Makes IMAGE (a FAT16 volume with FILES empty files in SUB, by mkfs.fat and mtools) unless
# it exists. Needs dosfstools and mtools.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
reps=9
korve="$(dirname "$0")/../build/korve"
files=20000
while getopts "r:k:n:" option; do
    case "$option" in
        r) reps=$OPTARG ;;
        k) korve=$OPTARG ;;
        n) files=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
image=${1:-$scratch/listing.img}

if [ ! -e "$image" ]; then
    mkfs.fat -F 16 -C "$image" 65000 >/dev/null
    mkdir "$scratch/SUB"
    (cd "$scratch/SUB" && for i in $(seq 1 "$files"); do : >"F$i.TXT"; done)
    mcopy -i "$image" -s "$scratch/SUB" ::SUB
fi

# Three entries a line, about 63 a page: enough spaces to page past the end, where the
# listing goes back to the directory menu and the spare spaces are refused.
pages=$((files / 60 + 10))
{
    printf 'RET F2 F3 "SUB" RET F2'
    for _ in $(seq 1 "$pages"); do printf ' SPACE'; done
    printf ' F9 F9\n'
} >"$scratch/keys.txt"

. "$(dirname "$0")/timing.sh"
: >"$scratch/korve.times"
: >"$scratch/mdir.times"
for _ in $(seq 1 "$reps"); do
    timed_into "$scratch/mdir.times" mdir -i "$image" ::SUB
    timed_into "$scratch/korve.times" "$korve" --read-only --script "$scratch/keys.txt" "$image"
done
report_ratio "listing of $files files paged to the end" "$scratch/korve.times" mdir "$scratch/mdir.times" "$reps"
