#!/usr/bin/env bash
# Threat scan, privacy traces and startup items beside the tools a Linux user would reach for (black boxes):
#  - compiling RULES generated rules (REGEXES with a regular expression) beside `yarac`;
#  - the full threat scan of a seeded corpus (PROGRAMS programs of MIN_KB to MAX_KB among OTHERS other files, in
#    ~/Downloads) beside `yara -r -p N` over the same folder, and the scan of the program list beside
#    `yara -p N --scan-list` with the rules compiled by yarac, at 2, 4 and 8 threads; matched files must agree;
#  - privacy traces of a home whose browser cache holds CACHE files beside `bleachbit --preview` of the same
#    cleaners, and beside `du -sb` of the folders they measure;
#  - the startup items of ITEMS autostart entries with a fake codesign that sleeps 100 ms;
#  - the startup items of UNITS enabled and UNITS other system units placed in /etc/systemd/system, twice as many
#    units taking about twice as long (the enabled names are read once, not once per unit).
# Alternating runs, median of RUNS, warm page cache; ours is timed both in process (the figure the program sees)
# and as a whole process (with its start-up, as the peers are).
# Full size is the default (about 11 GB of corpus); a quick run, for example:
#   bench/security.sh build-release --programs 200 --others 200 --max-kb 2000 --cache 5000 --items 50
set -euo pipefail
BUILD=build-release
RUNS=3 RULES=1000 REGEXES=5 PROGRAMS=4000 OTHERS=4000 MIN_KB=10 MAX_KB=20000 MARKED=40 CACHE=100000 ITEMS=200 UNITS=2000
THREADS="2 4 8"
source "$(dirname "$0")/lib/common.sh"
bench_args "runs rules programs others min-kb max-kb cache items units threads" "$@"
TOOL="$BUILD/bin/quindle-security-tool"
[ -x "$TOOL" ] || { echo "security bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
for t in yara yarac bleachbit du; do command -v $t >/dev/null || { echo "security bench: $t is not installed" >&2; exit 1; }; done
base=/tmp
[ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt 16000000 ] || base=/work
W=$(mktemp -d "$base/quindle-security-bench-XXXXXX")
trap 'rm -rf "$W"' EXIT
NAME=security
. "$(dirname "$0")/timing.bash"
# The places the scan reads besides HOME come from the environment: none of them.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME


# ---- fixtures ----
RULES_DIR="$W/system/usr/share/com.quenmarrow.quindle/rules/Contents/Resources"
mkdir -p "$RULES_DIR" "$W/home/Downloads"
"$TOOL" rules "$W/rules.yar" "$RULES" "$REGEXES" 11
cp "$W/rules.yar" "$RULES_DIR/XProtect.yara"
"$TOOL" corpus "$W/home/Downloads/corpus" "$PROGRAMS" "$OTHERS" "$MIN_KB" "$MAX_KB" "$MARKED" "$RULES" 12 >"$W/corpus"
echo "security bench: $(cat "$W/corpus"), $PROGRAMS programs ($MIN_KB KB to $MAX_KB KB), $RULES rules ($REGEXES with a regular expression)"
LIST="$W/home/Downloads/corpus.list"
mv "$LIST" "$W/programs.list"; LIST="$W/programs.list"

# ---- compiling ----
ours=(); peer=(); inner=()
for _ in $(seq "$RUNS"); do
  ours+=("$(wall "$TOOL" compile "$W/rules.yar")"); compiled=$(field rules <"$W/out"); inner+=("$(field ms <"$W/out")")
  peer+=("$(wall yarac "$W/rules.yar" "$W/rules.yarc")")
done
[ "$compiled" = "$RULES" ] || fail "the engine compiled $compiled of $RULES rules"
echo "security bench: compile: ours ${ours[*]} ms whole process (median $(med "${ours[@]}")), ${inner[*]} ms in process; yarac ${peer[*]} ms (median $(med "${peer[@]}"))"
echo "security bench: compile: ours / yarac = $(ratio "$(med "${inner[@]}")" "$(med "${peer[@]}")") in process, $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") whole process (target <= 1.1)"

# ---- scanning ----
find "$W/home" -type f -exec cat {} + >/dev/null  # warm
yara_files() { awk '{ $1 = ""; sub(/^ /, ""); print }' "$W/out" | sort -u; }
our_files() { sed -n 's/^match //p' "$W/out" | sort -u; }
for n in $THREADS; do
  ours=(); peer=(); inner=()
  for _ in $(seq "$RUNS"); do
    ours+=("$(wall "$TOOL" folder "$W/home" "$W/system" "$n")"); our_files >"$W/ours.matches"; summary=$(head -n 1 "$W/out"); inner+=("$(field ms <<<"$summary")")
    peer+=("$(wall yara -r -p "$n" "$W/rules.yar" "$W/home/Downloads")"); yara_files >"$W/yara.matches"
  done
  cmp -s "$W/ours.matches" "$W/yara.matches" || fail "folder at $n threads: matched files differ ($(wc -l <"$W/ours.matches") ours, $(wc -l <"$W/yara.matches") yara)"
  echo "security bench: folder, $n threads: $(wc -l <"$W/ours.matches") files matched by both; $summary"
  echo "security bench: folder, $n threads: ours ${ours[*]} ms whole process (median $(med "${ours[@]}")), ${inner[*]} ms in process (rules compiled included); yara -r ${peer[*]} ms (median $(med "${peer[@]}"))"
  echo "security bench: folder, $n threads: ours / yara = $(ratio "$(med "${inner[@]}")" "$(med "${peer[@]}")") in process, $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") whole process (target <= 0.6)"

  ours=(); peer=(); rates=()
  for _ in $(seq "$RUNS"); do
    "$TOOL" list "$W/rules.yar" "$LIST" "$n" >"$W/out"; our_files >"$W/ours.matches"
    ours+=("$(field ms <"$W/out")"); bytes=$(field bytes <"$W/out")
    peer+=("$(wall yara -C -p "$n" --scan-list "$W/rules.yarc" "$LIST")"); yara_files >"$W/yara.matches"
  done
  cmp -s "$W/ours.matches" "$W/yara.matches" || fail "program list at $n threads: matched files differ"
  o=$(med "${ours[@]}"); p=$(med "${peer[@]}")
  # Ours is the scan alone, in process; yara's whole run also loads the compiled rules and lists nothing.
  echo "security bench: program list, $n threads: ours ${ours[*]} ms in process, yara --scan-list ${peer[*]} ms; MB/s ours $(awk -v b="$bytes" -v t="$o" 'BEGIN {printf "%.0f", b / 1e3 / t}'), yara $(awk -v b="$bytes" -v t="$p" 'BEGIN {printf "%.0f", b / 1e3 / t}'), ours / yara MB/s = $(ratio "$p" "$o") (target >= 1.0)"
done
rm -rf "$W/home/Downloads"

# ---- privacy traces ----
H="$W/traces"
CH="$H/.config/google-chrome/Default"; FF="$H/.mozilla/firefox/bench.default-release"
mkdir -p "$CH" "$FF" "$H/.cache/mozilla/firefox/bench.default-release/cache2"
echo '{}' >"$CH/Preferences"
for f in History History-journal Cookies "Web Data" "Current Session" "Last Session"; do head -c 200000 /dev/urandom >"$CH/$f"; done
for f in cookies.sqlite formhistory.sqlite sessionstore.jsonlz4 places.sqlite; do head -c 200000 /dev/urandom >"$FF/$f"; done
echo "[General]" >"$H/.mozilla/firefox/profiles.ini"
"$TOOL" cache "$H/.cache/google-chrome/Default/Cache" $((CACHE * 9 / 10)) 13
"$TOOL" cache "$H/.cache/mozilla/firefox/bench.default-release/cache2/entries" $((CACHE / 10)) 14
CLEANERS="google_chrome.history google_chrome.cookies google_chrome.cache google_chrome.form_history google_chrome.session firefox.cookies firefox.cache firefox.forms firefox.session_restore"
# bleachbit keeps its own settings under HOME; a first run writes them, outside the timing.
HOME="$H" bleachbit --preview google_chrome.cache >/dev/null 2>&1 || true
du -sb "$H" >/dev/null
ours=(); peer=(); walk=(); inner=()
for _ in $(seq "$RUNS"); do
  ours+=("$(wall "$TOOL" traces "$H")"); cp "$W/out" "$W/traces.out"; inner+=("$(head -n 1 "$W/out" | field ms)")
  peer+=("$(HOME="$H" wall bleachbit --preview $CLEANERS)"); cp "$W/out" "$W/bleachbit.out"
  walk+=("$(wall du -sb "$H/.cache/google-chrome" "$H/.cache/mozilla/firefox")")
done
grep -q ':cache bytes=' "$W/traces.out" || fail "no cache trace found: $(cat "$W/traces.out")"
total_cache=$(sed -n 's/^trace [^ ]*:cache bytes=//p' "$W/traces.out" | awk '{s += $1} END {printf "%.0f", s}')
all_files=$(find "$H/.cache/google-chrome" "$H/.cache/mozilla/firefox" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s}')
[ "$total_cache" = "$all_files" ] || fail "the cache traces hold $total_cache bytes, find counts $all_files"
echo "security bench: traces: $(head -n 1 "$W/traces.out"); cache bytes agree with find ($all_files); bleachbit: $(grep -i 'disk space' "$W/bleachbit.out" | head -n 1)"
echo "security bench: traces: ours ${ours[*]} ms whole process (median $(med "${ours[@]}")), ${inner[*]} ms in process; bleachbit --preview ${peer[*]} ms (median $(med "${peer[@]}")); du -sb of the caches ${walk[*]} ms (median $(med "${walk[@]}"))"
echo "security bench: traces: ours / bleachbit = $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") whole process (target <= 0.2); ours (every trace) / du -sb (the caches) = $(ratio "$(med "${inner[@]}")" "$(med "${walk[@]}")") in process, $(ratio "$(med "${ours[@]}")" "$(med "${walk[@]}")") whole process (target <= 1.0)"
rm -rf "$H"

# ---- startup items ----
S="$W/startup"
mkdir -p "$S"
"$TOOL" items "$S" "$ITEMS"
cat >"$W/codesign" <<'EOF'
#!/bin/sh
sleep 0.1
for last; do :; done
echo "$last: code object is not signed at all" >&2
exit 1
EOF
chmod +x "$W/codesign"
ours=()
for _ in $(seq "$RUNS"); do ours+=("$(wall "$TOOL" startup "$S" "$W/system" "$W/codesign")"); done
[ "$(field items <"$W/out")" = "$ITEMS" ] || fail "startup listed $(field items <"$W/out") of $ITEMS items"
echo "security bench: startup: $(cat "$W/out"); ${ours[*]} ms (median $(med "${ours[@]}"), target < 2500)"

# ---- startup units ----
for n in $((UNITS / 2)) "$UNITS"; do
  U="$W/units$n"
  mkdir -p "$U/home"
  "$TOOL" units "$U/system" "$n" "$n"
  inner=()
  for _ in $(seq "$RUNS"); do "$TOOL" startup "$U/home" "$U/system" "$W/codesign" >"$W/out"; inner+=("$(field ms <"$W/out")"); done
  [ "$(field items <"$W/out")" = $((2 * n)) ] || fail "startup listed $(field items <"$W/out") of $((2 * n)) units"
  echo "security bench: units: $n enabled + $n others: ${inner[*]} ms in process (median $(med "${inner[@]}"))"
  rm -rf "$U"
done
