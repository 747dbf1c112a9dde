#!/usr/bin/env bash
# How long a search that finds nothing keeps the user waiting in a real terminal: KORVE runs
# in tmux on a 32 MB FAT16 image filled with files; in sector mode F5, a hex pattern that no
# sector holds, Return; the time from Return until the restored view (the command prompt on
# the status line) is on tmux's screen, polled every 5 ms.
#
#   bench/failed_search_view.sh [-i IMAGE] [-f] [KORVE] [RUNS]     (defaults: build/korve, 5)
#
# Each setting gets RUNS runs: --sound off, the default (the error sound rings the terminal
# bell), --sound-wav (a speaker plays the tones: they take their real length), and an Orvex
# (its error sound is clicks spaced by counting, not by the timer).
# With -i, the search is of IMAGE (kept as it is) instead of the 32 MB volume. With -f, only
# the families are timed: a PC and an Orvex with their default sounds, in RUNS pairs, and
# the median of each Orvex run against the PC run just before it.
# Needs tmux, mkfs.fat (dosfstools) and mcopy (mtools).
set -euo pipefail

given=
families=
while getopts "i:f" option; do
    case $option in
        i) given=$(realpath "$OPTARG") ;;
        f) families=1 ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
korve=$(realpath "${1:-build/korve}")
runs=${2:-5}
export PATH="$PATH:/usr/sbin:/sbin"
for tool in tmux mkfs.fat mcopy; do
    command -v "$tool" >/dev/null || { echo "failed_search_view: $tool is missing" >&2; exit 1; }
done

. "$(dirname "$0")/timing.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The volume: 32 MB of FAT16, nearly full of text, which never holds the bytes DE AD BE EF.
image="$work/volume.img"
if [ -n "$given" ]; then
    image=$given
    cat "$image" >/dev/null  # into the page cache
else
    # 32767 KiB: 65534 sectors, within the 65535 that 16-bit sector numbers reach.
    mkfs.fat -F 16 -C "$image" 32767 >/dev/null
    for i in $(seq 1 30); do
        { yes "line of file $i, some text to search through" || true; } | head -c 1000000 >"$work/file$i.txt"
        mcopy -i "$image" "$work/file$i.txt" "::/FILE$i.TXT"
        rm "$work/file$i.txt"
    done
fi

screen() { tmux -L "$socket" capture-pane -p -t bench 2>/dev/null; }
keys() { tmux -L "$socket" send-keys -t bench "$@"; }
# Waits for a text on the screen, ten seconds at most.
waitFor() {
    local until=$((SECONDS + 10))
    until screen | grep -qF -- "$1"; do
        ((SECONDS < until)) || { echo "failed_search_view: \"$1\" never came" >&2; screen >&2; exit 1; }
        sleep 0.02
    done
}
now() { local t=${EPOCHREALTIME/./}; echo "${t#0}"; }  # microseconds

# One run: milliseconds from Return until the restored view shows. Each run is a subshell
# with a tmux server of its own: one just killed may still hold its socket.
measure() {
    socket="korve-bench-$BASHPID"
    trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$UID/$socket"' EXIT
    # What korve said, should it end before the measurement, stays on the screen.
    tmux -L "$socket" new-session -d -s bench -x 80 -y 25 "'$korve' $* '$image'; echo korve ended with \$?; sleep 60"
    waitFor "RETURN key"
    keys Enter
    waitFor "F3 - Sector Mode"
    keys F3
    waitFor "Enter Command Or Data"
    keys F5
    waitFor "To Search For"
    keys "DE AD BE EF"
    waitFor "DE AD BE EF"
    local start end
    start=$(now)
    keys Enter
    until screen | tail -n 3 | grep -qF "Enter Command Or Data"; do
        (($(now) - start < 30000000)) || { echo "failed_search_view: the view never came back" >&2; exit 1; }
        sleep 0.005
    done
    end=$(now)
    echo $(((end - start) / 1000))
}

report() {
    local label=$1 times=() sorted median
    shift
    for _ in $(seq 1 "$runs"); do times+=("$(measure "$@")"); done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
    median=$(printf '%s\n' "${times[@]}" | median)
    printf '%-16s median %4d ms   runs (ms): %s\n' "$label" "$median" "$sorted"
}

if [ -n "$families" ]; then
    : >"$work/pc" && : >"$work/orvex" && : >"$work/ratios"
    for _ in $(seq 1 "$runs"); do
        pc=$(measure) && orvex=$(measure --machine orvex)
        echo "$pc" >>"$work/pc" && echo "$orvex" >>"$work/orvex"
        awk -v o="$orvex" -v p="$pc" 'BEGIN { printf "%.3f\n", o / p }' >>"$work/ratios"
    done
    printf 'PC     median %4d ms   runs (ms): %s\n' "$(median <"$work/pc")" "$(sort -n "$work/pc" | tr '\n' ' ')"
    printf 'Orvex  median %4d ms   runs (ms): %s\n' "$(median <"$work/orvex")" "$(sort -n "$work/orvex" | tr '\n' ' ')"
    echo "Orvex / PC: $(median <"$work/ratios") (median of the pairs)"
    exit 0
fi

report "--sound off" --sound off
report "default sound"
report "--sound-wav" --sound-wav "$work/sounds.wav"
report "Orvex" --machine orvex
