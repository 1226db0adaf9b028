#!/bin/sh
# Control channel benchmark: the fake cloud sends 10,000 progress messages (a ping every
# 500) as fast as it can; the load run checks that all arrive as "test:status" events, in
# order, every ping answered, memory flat, and prints the rate. It runs first against a
# stand-in agent that does nothing but print (bench/null_agent.js), then against the
# agent's test host, in turn, and prints the agent's rate as a share of the stand-in's.
# Not a test.
# Usage: bench/control_bench.sh [build-dir] [count] [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
count=${2:-10000}
runs=${3:-3}
ninja -C "$build" korvane-test-host >/dev/null
rate() {  # host -> the median messages per second of its rounds
  KORVANE_TEST_HOST="$1" node "$here/../tests/control/load-benchmark.js" --count "$count" --rounds 3 --no-browser |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const r=JSON.parse(s).rounds.map(x=>x.messagesPerSecond).sort((a,b)=>a-b);console.log(r[1])})'
}
agent_rates=""
null_rates=""
i=0
while [ "$i" -lt "$runs" ]; do
  n=$(rate "$here/null_agent.js")
  a=$(rate "$build/korvane-test-host")
  echo "run $((i + 1)): stand-in agent $n msg/s, agent $a msg/s"
  null_rates="$null_rates $n"
  agent_rates="$agent_rates $a"
  i=$((i + 1))
done
node -e '
const med = (s) => { const v = s.trim().split(/\s+/).map(Number).sort((a, b) => a - b); return v[Math.floor(v.length / 2)]; };
const n = med(process.argv[1]), a = med(process.argv[2]);
console.log(`control channel, ${process.argv[3]} messages (median of runs): agent ${a} msg/s, stand-in agent ${n} msg/s, agent / stand-in ${(a / n).toFixed(3)}`);
' "$null_rates" "$agent_rates" "$count"
