#!/bin/sh
# Control channel benchmark: the fake cloud sends 10,000 progress messages (a ping every
# 500) as fast as it can; the load run checks that all arrive as "test:status" events, in
# order, every ping answered, memory flat, and prints the rate. It runs first against a
# stand-in agent that does nothing but print (bench/null_agent.js), then against the
# agent's test host, in turn, and prints the agent's rate as a share of the stand-in's.
# With --before, a second test host (an earlier build of the agent) runs in each round
# too, and the agent's rate is also given as a multiple of that one's. Not a test.
# Usage: bench/control_bench.sh [--before test-host] [build-dir] [count] [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
before=""
if [ "${1:-}" = "--before" ]; then
  before=$2
  shift 2
fi
build=${1:-$here/../build}
count=${2:-10000}
runs=${3:-3}
ninja -C "$build" korvane-test-host >/dev/null
rate() {  # host -> the median messages per second of its rounds
  KORVANE_TEST_HOST="$1" node "$here/../tests/control/load-benchmark.js" --count "$count" --rounds 3 --no-browser |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const j=JSON.parse(s);const r=j.rounds.map(x=>x.messagesPerSecond).sort((a,b)=>a-b);console.log(r[1])})'
}
agent_rates=""
null_rates=""
before_rates=""
i=0
while [ "$i" -lt "$runs" ]; do
  n=$(rate "$here/null_agent.js")
  line="run $((i + 1)): stand-in agent $n msg/s"
  if [ -n "$before" ]; then
    b=$(rate "$before")
    before_rates="$before_rates $b"
    line="$line, before $b msg/s"
  fi
  a=$(rate "$build/korvane-test-host")
  echo "$line, agent $a msg/s"
  null_rates="$null_rates $n"
  agent_rates="$agent_rates $a"
  i=$((i + 1))
done
# Ratios are taken within each run (the hosts ran back to back there) and then their median.
node -e '
const list = (s) => s.trim().split(/\s+/).filter(Boolean).map(Number);
const med = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
const ratios = (p, q) => p.map((x, i) => x / q[i]);
const [nullRates, agentRates, count, beforeRates] = process.argv.slice(1);
const n = list(nullRates), a = list(agentRates), b = list(beforeRates);
let text = `control channel, ${count} messages (medians of ${a.length} runs): agent ${med(a)} msg/s, stand-in agent ${med(n)} msg/s, agent / stand-in ${med(ratios(a, n)).toFixed(3)}`;
if (b.length) {
  text += `; before ${med(b)} msg/s, before / stand-in ${med(ratios(b, n)).toFixed(3)}, agent / before ${med(ratios(a, b)).toFixed(2)}`;
}
console.log(text);
' "$null_rates" "$agent_rates" "$count" "$before_rates"
