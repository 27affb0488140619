# Shared by the cadeno-host test scripts (sourced). Arguments: WORKDIR [EMULATOR ARGS...] -- PROGRAM
# [MORE...]. Sets program and extra (the arguments after PROGRAM), makes WORKDIR afresh and enters it,
# and gives host (runs the program under the emulator), pass, fail, expect_failure and finish.
set -u

work=$1
shift
emulator=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  emulator+=("$1")
  shift
done
shift
program=$1
shift
extra=("$@")

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

host() { "${emulator[@]}" "$program" "$@"; }

# expected-status message-part description command...: the command exits with that status and says
# the message part on standard error.
expect_failure() {
  local status=$1 part=$2 what=$3
  shift 3
  "$@" >/dev/null 2>err.txt
  local got=$?
  if [ "$got" != "$status" ]; then
    fail "$what: exit status $got, expected $status ($(head -c 300 err.txt))"
  elif ! grep -q -- "$part" err.txt; then
    fail "$what: message lacks \"$part\": $(head -c 300 err.txt)"
  else
    pass
  fi
}

# name: prints the tally and exits non-zero when anything failed.
finish() {
  echo "$1: $passes passed, $failures failed"
  [ "$failures" = 0 ]
  exit
}
