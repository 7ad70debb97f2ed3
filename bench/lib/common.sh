# Helpers shared by the bench scripts (sourced, never run on its own).

# bench_args SPEC ARGS...: a script's arguments. SPEC names its options: "runs" takes a value into RUNS (upper
# case, dashes as underscores), "seconds=SECONDS_LOAD" into the variable named, "keep?" is a switch that sets
# KEEP=1. Any other word is the build folder, BUILD.
bench_args() {
  local spec=" $1 " name var re
  shift
  while [ $# -gt 0 ]; do
    name=${1#--}
    re=" $name(=([A-Z0-9_]+))? "
    if [[ $1 == --?* && $spec == *" $name? "* ]]; then
      var=${name^^}
      printf -v "${var//-/_}" 1
    elif [[ $1 == --?* && $spec =~ $re ]]; then
      var=${BASH_REMATCH[2]:-${name^^}}
      printf -v "${var//-/_}" '%s' "$2"
      shift
    else
      BUILD="$1"
    fi
    shift
  done
}

# json KEY TEXT: the number after "KEY": on each line of TEXT.
json() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" <<<"$2"; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "n/a"}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a/b; else print "n/a"}'; }

# bench_workdir NAME KIB: a fresh folder under /tmp, or under /work when /tmp has less than KIB KiB free.
bench_workdir() {
  local base=/tmp
  [ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt "$2" ] || base=/work
  mktemp -d "$base/$1.XXXXXX"
}

# A fixture made by this run is removed at exit with the work folder unless KEEP is 1; REMOVE lists it.
bench_cleanup() {
  if [ "$KEEP" = 0 ]; then rm -rf "$work"; [ "$made_here" = 1 ] && rm -rf "${REMOVE[@]}"; fi
  return 0
}
# first KEY TEXT: the number after "KEY": on the first line that has it.
first() { json "$1" "$2" | head -n 1; }
