#!/usr/bin/env bash
# Modbus TCP throughput of ostrel-cli next to mbpoll, both reading 10 holding registers from the same
# libmodbus slave on 127.0.0.1 in the same run. The slave counts and times the requests it answers
# (first request received to last reply sent), so both clients are measured by one clock.
#
# mbpoll sleeps its poll interval (-l, at least 10 ms) after every request, even between the slave
# addresses of one cycle, which caps it near 95 requests/s whatever the link does. Its request loop
# is therefore timed with that one sleep skipped (an LD_PRELOAD shim that returns at once from
# nanosleep calls of exactly the poll interval); a short run of mbpoll as shipped shows the cap.
#
# Usage: bench/modbus_bench.sh [BUILD_DIR]        (default build/release)
#   MODBUS_BENCH_REQUESTS  requests per client and round (default 20000)
#   MODBUS_BENCH_ROUNDS    rounds, each one run of either client (default 3)
# Needs BUILD_DIR/bin/ostrel-cli and BUILD_DIR/bin/modbus_slave, mbpoll and a C compiler.
# Loopback only; every step has a time-out and the slave ends by itself.
set -euo pipefail

build=${1:-build/release}
requests=${MODBUS_BENCH_REQUESTS:-20000}
cli="$build/bin/ostrel-cli"
slave="$build/bin/modbus_slave"
poll_ms=10           # mbpoll's smallest poll interval
shipped_seconds=3    # the run of mbpoll as shipped
slave_seconds=300    # the slave's own time limit, longer than every step below
step_seconds=120     # each timed client run
rounds=${MODBUS_BENCH_ROUNDS:-3}

fail() {
    echo "modbus_bench: $*" >&2
    exit 1
}

[[ "$requests" =~ ^[1-9][0-9]*$ ]] || fail "MODBUS_BENCH_REQUESTS must be a positive number"
[[ "$rounds" =~ ^[1-9][0-9]?$ ]] || fail "MODBUS_BENCH_ROUNDS must be a number from 1 to 99"
[ -x "$cli" ] || fail "$cli is not built"
[ -x "$slave" ] || fail "$slave is not built"
command -v mbpoll >/dev/null || fail "mbpoll is not installed (scripts/setup)"
cc=${CC:-cc}
command -v "$cc" >/dev/null || fail "no C compiler ($cc) for the mbpoll shim"

tmp=$(mktemp -d)
slave_pid=
poller_pid=
cleanup() {
    for pid in $poller_pid $slave_pid; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to $2 seconds for a line of the slave's output that matches $1, and prints it.
slave_line() {
    local pattern=$1 limit=$2 i line
    for ((i = 0; i < limit * 100; i++)); do
        line=$(grep -m1 -E "$pattern" "$tmp/slave.out" || true)
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        kill -0 "$slave_pid" 2>/dev/null || break
        sleep 0.01
    done
    fail "no slave line matching '$pattern' within $limit s; the slave said: $(cat "$tmp/slave.out" "$tmp/slave.err")"
}

# The value of key=VALUE in a slave line.
field() { sed -E "s/.* $2=([^ ]+).*/\1/" <<<"$1"; }

cat >"$tmp/skip_poll_sleep.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

/* Returns at once from a sleep of exactly MODBUS_BENCH_SKIP_NS nanoseconds; others sleep. */
int nanosleep(const struct timespec* req, struct timespec* rem) {
    static int (*real)(const struct timespec*, struct timespec*);
    static long long skip = -1;
    if (skip < 0) {
        const char* text = getenv("MODBUS_BENCH_SKIP_NS");
        skip = text ? atoll(text) : 0;
    }
    if (skip > 0 && req && req->tv_sec * 1000000000LL + req->tv_nsec == skip) return 0;
    if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    return real(req, rem);
}
EOF
"$cc" -O2 -shared -fPIC -o "$tmp/skip_poll_sleep.so" "$tmp/skip_poll_sleep.c" -ldl

"$slave" 0 "$slave_seconds" "$requests" >"$tmp/slave.out" 2>"$tmp/slave.err" &
slave_pid=$!
slave_line '^ready' 5 >/dev/null
port=$(awk '/^ready/ {print $2; exit}' "$tmp/slave.out")
[[ "$port" =~ ^[0-9]+$ ]] || fail "the slave printed no port"
conn=0

# Both clients must read the same ten registers (holding register n holds 999 + n).
expected=$(seq 1000 1009 | tr '\n' ' ')
got=$(timeout 10 "$cli" --tcp "127.0.0.1:$port" --type 3 --command 03 --field entry1=1 \
    --field entry2=10 | awk -F'\t' '/^Register [0-9]+:/ {printf "%s ", $2}') ||
    fail "ostrel-cli could not read the registers"
[ "$got" = "$expected" ] || fail "ostrel-cli read '$got', expected '$expected'"
conn=$((conn + 1))
slave_line "^closed conn=$conn " 10 >/dev/null
got=$(timeout 10 mbpoll -1 -a 247 -r 1 -c 10 -t 4 -p "$port" 127.0.0.1 |
    awk '/^\[[0-9]+\]:/ {printf "%s ", $2}') || fail "mbpoll could not read the registers"
[ "$got" = "$expected" ] || fail "mbpoll read '$got', expected '$expected'"
conn=$((conn + 1))
slave_line "^closed conn=$conn " 10 >/dev/null

add() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.6f", a + b}'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN {printf "%.0f", (s > 0 ? n / s : 0)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# ostrel-cli: a fixed number of requests back to back. Its output goes to a file (as mbpoll's
# does) so that the summary line can be checked.
cli_command=("$cli" --tcp "127.0.0.1:$port" --type 3 --command 03 --field entry1=1
    --field entry2=10 --repeat "$requests" --interval 0)
cli_count=0 cli_seconds=0 cli_idle=0 cli_wall=0 cli_last=0 rounds_text=
cli_round() {
    local start end status=0 summary line
    start=$(date +%s%N)
    timeout "$step_seconds" "${cli_command[@]}" >"$tmp/cli.out" 2>"$tmp/cli.err" || status=$?
    end=$(date +%s%N)
    [ "$status" -eq 0 ] || fail "ostrel-cli exited with $status: $(head -c 2000 "$tmp/cli.err")"
    summary=$(grep '^summary' "$tmp/cli.out" || true)
    [[ "$summary" == *"count $requests,"* && "$summary" == *"timeouts 0,"* ]] ||
        fail "ostrel-cli summary: '$summary'"
    conn=$((conn + 1))
    line=$(slave_line "^closed conn=$conn " 10)
    [ "$(field "$line" requests)" -eq "$requests" ] ||
        fail "the slave answered ostrel-cli $(field "$line" requests) times"
    cli_last=$(rate "$requests" "$(field "$line" seconds)")
    cli_count=$((cli_count + requests))
    cli_seconds=$(add "$cli_seconds" "$(field "$line" seconds)")
    cli_idle=$(add "$cli_idle" "$(field "$line" idle)")
    cli_wall=$(add "$cli_wall" "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", (b - a) / 1e9}')")
}

# mbpoll with the poll sleep skipped, stopped once the slave has answered as many requests.
mbpoll_command=(mbpoll -a 1:247 -r 1 -c 10 -t 4 -l "$poll_ms" -p "$port" 127.0.0.1)
mb_count=0 mb_seconds=0 mb_idle=0 mb_last=0
mbpoll_round() {
    local status=0 line
    LD_PRELOAD="$tmp/skip_poll_sleep.so" MODBUS_BENCH_SKIP_NS=$((poll_ms * 1000000)) \
        timeout "$step_seconds" "${mbpoll_command[@]}" >"$tmp/mbpoll.out" 2>"$tmp/mbpoll.err" &
    poller_pid=$!
    conn=$((conn + 1))
    line=$(slave_line "^mark conn=$conn " "$step_seconds")
    kill -INT "$poller_pid" 2>/dev/null || true
    wait "$poller_pid" || status=$?
    poller_pid=
    [ "$status" -eq 0 ] || fail "mbpoll exited with $status: $(head -c 2000 "$tmp/mbpoll.err")"
    [ ! -s "$tmp/mbpoll.err" ] || fail "mbpoll reported errors: $(head -c 2000 "$tmp/mbpoll.err")"
    grep -q ', 0 errors' "$tmp/mbpoll.out" ||
        fail "mbpoll statistics: $(tail -n 4 "$tmp/mbpoll.out")"
    slave_line "^closed conn=$conn " 10 >/dev/null
    mb_last=$(rate "$(field "$line" requests)" "$(field "$line" seconds)")
    mb_count=$((mb_count + $(field "$line" requests)))
    mb_seconds=$(add "$mb_seconds" "$(field "$line" seconds)")
    mb_idle=$(add "$mb_idle" "$(field "$line" idle)")
}

# Alternating rounds, so that a burst of other load on the machine falls on both clients alike.
for ((round = 1; round <= rounds; round++)); do
    cli_round
    mbpoll_round
    rounds_text+="  round $round: ostrel-cli $cli_last/s, mbpoll (poll sleep skipped) $mb_last/s, ratio $(ratio "$cli_last" "$mb_last")"$'\n'
done

# mbpoll as shipped, for a few seconds: its poll interval after every request.
status=0
timeout -s INT "$shipped_seconds" "${mbpoll_command[@]}" >"$tmp/shipped.out" 2>"$tmp/shipped.err" ||
    status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 124 ] || fail "mbpoll (as shipped) exited with $status"
[ ! -s "$tmp/shipped.err" ] || fail "mbpoll (as shipped) reported errors: $(head -c 2000 "$tmp/shipped.err")"
conn=$((conn + 1))
shipped_line=$(slave_line "^closed conn=$conn " 10)
sh_count=$(field "$shipped_line" requests)
sh_seconds=$(field "$shipped_line" seconds)

minus() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.6f", a - b}'; }
cli_rate=$(rate "$cli_count" "$cli_seconds")
mb_rate=$(rate "$mb_count" "$mb_seconds")
sh_rate=$(rate "$sh_count" "$sh_seconds")
# Gaps of more than 5 ms between a reply and the next request are the machine's other load (or a
# client sleeping): the rates without them are steadier on a shared machine.
cli_busy=$(rate "$cli_count" "$(minus "$cli_seconds" "$cli_idle")")
mb_busy=$(rate "$mb_count" "$(minus "$mb_seconds" "$mb_idle")")

echo "Read Holding Registers, 10 registers from 1, Modbus TCP to a libmodbus slave on 127.0.0.1"
echo "(timed at the slave, first request received to last reply sent; 'busy' leaves out gaps > 5 ms)"
printf '%s' "$rounds_text"
echo "totals of $rounds rounds:"
printf '  ostrel-cli --repeat %s --interval 0:    %6s requests in %7.3f s = %6s/s, busy %6s/s (wall clock with start-up %.3f s)\n' \
    "$requests" "$cli_count" "$cli_seconds" "$cli_rate" "$cli_busy" "$cli_wall"
printf '  mbpoll -a 1:247 -l %s, poll sleep skipped: %6s requests in %7.3f s = %6s/s, busy %6s/s\n' \
    "$poll_ms" "$mb_count" "$mb_seconds" "$mb_rate" "$mb_busy"
printf '  mbpoll -a 1:247 -l %s as shipped:          %6s requests in %7.3f s = %6s/s (sleeps %s ms after each request)\n' \
    "$poll_ms" "$sh_count" "$sh_seconds" "$sh_rate" "$poll_ms"
echo "ratio ostrel-cli / mbpoll, poll sleep skipped: $(ratio "$cli_rate" "$mb_rate") (busy $(ratio "$cli_busy" "$mb_busy"))"
echo "ratio ostrel-cli / mbpoll as shipped:          $(ratio "$cli_rate" "$sh_rate")"
