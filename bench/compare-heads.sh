#!/bin/sh
# Compares two builds of the station (each configured with the bench preset) in one run: bench_transport and
# bench_station of the two alternately (A, B, A, B, ...), then bench_write_answer against both builds' servers
# (the benchmark of the second build, which starts each server in turn), and prints the figures side by side.
#
#   bench/compare-heads.sh A_BUILD B_BUILD [ROUNDS (3)] [OUTPUT_DIRECTORY]
#
# A_BUILD and B_BUILD are build directories (e.g. build/bench of two worktrees); ROUNDS the rounds of each
# benchmark. Options of the benchmarks come from the environment: TRANSPORT_ARGS (bench_transport, default
# 100000 updates), STATION_ARGS (bench_station, default "--ca-clients 0", the station alone), WRITE_ARGS
# (bench_write_answer, default "--writes 200"). The outputs stay in OUTPUT_DIRECTORY (default a new temporary
# one). Pin the whole run with taskset to leave other work its processors; the figures are only as quiet as
# the machine, whose load average is printed at each step.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 A_BUILD B_BUILD [ROUNDS] [OUTPUT_DIRECTORY]" >&2
  exit 2
fi
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${3:-3}
out=${4:-$(mktemp -d "${TMPDIR:-/tmp}/compare-heads-XXXXXX")}
mkdir -p "$out"
transportArgs=${TRANSPORT_ARGS:-100000}
stationArgs=${STATION_ARGS:---ca-clients 0}
writeArgs=${WRITE_ARGS:---writes 200}

for build in "$a" "$b"; do
  for program in bench/bench_transport bench/bench_station server/tessarel_server; do
    [ -x "$build/$program" ] || { echo "$build/$program is missing: build it with the bench preset" >&2; exit 1; }
  done
done
[ -x "$b/bench/bench_write_answer" ] || { echo "$b/bench/bench_write_answer is missing" >&2; exit 1; }

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "A: $a"
echo "B: $b"
echo "outputs in $out; $rounds round(s); processors allowed: $(grep Cpus_allowed_list /proc/self/status | cut -f2)"

round=1
while [ "$round" -le "$rounds" ]; do
  for side in A B; do
    if [ "$side" = A ]; then build=$a; else build=$b; fi
    echo "round $round, $side: bench_transport (load $(load))"
    "$build/bench/bench_transport" $transportArgs > "$out/transport-$side-$round.txt"
    echo "round $round, $side: bench_station (load $(load))"
    # each run in a directory of its own, for its dummy devices
    (cd "$out" && "$build/bench/bench_station" --dir "station-$side-$round" $stationArgs \
      > "$out/station-$side-$round.txt" 2>&1)
  done
  round=$((round + 1))
done
echo "bench_write_answer, A and B alternately (load $(load))"
"$b/bench/bench_write_answer" --server "A=$a/server/tessarel_server" --server "B=$b/server/tessarel_server" \
  --rounds "$rounds" $writeArgs > "$out/write-answer.txt"
echo "load at the end: $(load)"

echo
echo "bench_transport: framework microseconds per update, per round (A | B)"
for variable in "scalar double" "scalar double, control system on" \
    "float\[16384\]" "float\[16384\], control system on"; do
  for mode in latency throughput; do
    printf '  %-34s %-10s' "$(echo "$variable" | tr -d '\\')" "$mode"
    for side in A B; do
      round=1
      while [ "$round" -le "$rounds" ]; do
        # the figure after the two rates: the line's columns are fixed, the variable's name has spaces
        grep "^$variable  *$mode " "$out/transport-$side-$round.txt" | head -1 |
          awk -v n="$(echo "$variable" | tr -d '\\' | wc -w)" '{ printf " %7s", $(n + 4) }'
        round=$((round + 1))
      done
      if [ "$side" = A ]; then printf '  |'; fi
    done
    echo
  done
done

echo
echo "bench_station: per round (A | B)"
for figure in "Highest sustained trigger rate" "One run at" "latency trigger -> last channel output" \
    "latency trigger -> vector sum" "CPU time per pulse:" "minor page faults per pulse" "memory: peak"; do
  for side in A B; do
    round=1
    while [ "$round" -le "$rounds" ]; do
      line=$(grep -m1 -- "$figure" "$out/station-$side-$round.txt" | sed 's/^ *//' || true)
      if [ -n "$line" ]; then echo "  $side$round: $line"; fi
      round=$((round + 1))
    done
  done
done

echo
cat "$out/write-answer.txt"
