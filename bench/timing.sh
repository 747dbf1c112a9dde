# Timing helpers the benchmark scripts share (sourced, not run).

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the command with its output dropped and appends its wall time in nanoseconds to FILE.
# The clock is bash's own, read without a process or a subshell on either side of the
# command, which for a run of a few milliseconds would be a good part of what is timed.
timed_into() {
    local file=$1 start end
    shift
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    echo $((${end/./} - ${start/./}))000 >>"$file"
}

# As timed_into, under GNU time: the peak memory in kilobytes goes to FILE.kilobytes.
timed_with_peak_into() {
    local file=$1
    shift
    timed_into "$file" /usr/bin/time -v -o "$file.time" "$@"
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$file.time" >>"$file.kilobytes"
}

# "korve N ms, REFERENCE N ms (medians of REPS)" and the ratio, from the two files of times.
report_ratio() {
    local what=$1 korve_times=$2 reference=$3 reference_times=$4 reps=$5 k m
    k=$(median <"$korve_times")
    m=$(median <"$reference_times")
    awk -v w="$what" -v k="$k" -v r="$reference" -v m="$m" -v n="$reps" \
        'BEGIN { printf "%s: korve %.2f ms, %s %.2f ms (medians of %d)\n", w, k / 1e6, r, m / 1e6, n }'
    awk -v k="$k" -v m="$m" -v r="$reference" 'BEGIN { printf "korve / %s: %.2f\n", r, k / m }'
}

# The largest peak memory of the runs timed into FILE.
report_peak() {
    local peak
    peak=$(sort -n "$1.kilobytes" | tail -1)
    echo "korve peak memory: $((peak / 1024)) MB ($peak kB)"
}
