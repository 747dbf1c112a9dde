#!/usr/bin/env bash
# KORVE's start-up against mtools' own: a headless run that reads the volume, shows the
# banner and quits at it (a key other than Return there ends the program), against mdir of
# the same image's root, alternately, in one run. Prints the medians, their ratio and the
# median of each korve run against the mdir run just before it.
#
#   bench/start_up.sh [-r REPS] [-k KORVE] [IMAGE]
#
# Without IMAGE, a 32 MB FAT16 image with a few files (mkfs.fat, mcopy) is made and removed.
# Needs dosfstools and mtools.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1
reps=101
korve="$(dirname "$0")/../build/korve"
while getopts "r:k:" option; do
    case "$option" in
        r) reps=$OPTARG ;;
        k) korve=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
. "$(dirname "$0")/timing.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=${1:-$work/volume.img}
if [ ! -e "$image" ]; then
    mkfs.fat -F 16 -C "$image" 32767 >/dev/null
    for name in REPORT.TXT LETTER.TXT NOTES.TXT; do
        echo "the text of $name" >"$work/$name"
        mcopy -i "$image" "$work/$name" "::$name"
    done
fi
echo F9 >"$work/keys"
"$korve" --read-only --script "$work/keys" "$image" >/dev/null  # it runs, and the image is in the page cache
mdir -i "$image" :: >/dev/null
: >"$work/korve.times"
: >"$work/mdir.times"
for _ in $(seq 1 "$reps"); do
    timed_into "$work/mdir.times" mdir -i "$image" ::
    timed_into "$work/korve.times" "$korve" --read-only --script "$work/keys" "$image"
done
report_ratio "start-up, quitting at the banner" "$work/korve.times" "mdir" "$work/mdir.times" "$reps"
paste "$work/korve.times" "$work/mdir.times" | awk '{ print $1 / $2 }' | median |
    awk '{ printf "korve / mdir, median of the pairs: %.2f\n", $1 }'
