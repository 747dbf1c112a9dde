# Timing helpers the benchmark scripts share (sourced, not run).

nanoseconds() { date +%s%N; }

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the command with its output dropped and appends its wall time in nanoseconds to FILE.
timed_into() {
    local file=$1 start
    shift
    start=$(nanoseconds)
    "$@" >/dev/null
    echo $(($(nanoseconds) - start)) >>"$file"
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
    echo "$what: korve $((k / 1000000)) ms, $reference $((m / 1000000)) ms (medians of $reps)"
    awk -v k="$k" -v m="$m" -v r="$reference" 'BEGIN { printf "korve / %s: %.2f\n", r, k / m }'
}

# The largest peak memory of the runs timed into FILE.
report_peak() {
    local peak
    peak=$(sort -n "$1.kilobytes" | tail -1)
    echo "korve peak memory: $((peak / 1024)) MB ($peak kB)"
}
