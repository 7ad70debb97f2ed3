# Timing and reading helpers the benchmark scripts share (sourced, not run: run.sh runs *.sh only).
# The caller sets W (its temporary folder) and NAME (the prefix of its messages).
now() { date +%s%N; }
# wall CMD...: wall milliseconds of one run; its output is kept in $W/out and $W/err.
wall() { local s e; s=$(now); "$@" >"$W/out" 2>"$W/err"; e=$(now); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
med() { printf '%s\n' "$@" | median; }
# ratio A B: A / B with two decimals (0 when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
# field KEY: the value of the first "KEY=value" on standard input.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" | head -n 1; }
fail() { echo "$NAME bench: $*" >&2; exit 1; }
