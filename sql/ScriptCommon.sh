# shellcheck shell=sh
# shellcheck disable=SC2034,SC2154 # the parameters are read here for the scripts that source this file, the titles set by them
# Kelvo restore scripts: what both scripts share. Sourced by them after they set
#   ScriptTitle       e.g. "Restore script" (for the message of an unexpected end)
#   ScriptTitleForJq  e.g. "Restore scripti" (for the message when jq is missing)
# It reads the four parameters, guarantees a result file on every path (answer, fail, succeed and
# an EXIT trap), reads JSON members into shell variables through jq (read_json), and runs the long
# steps watched (watch_run): their progress goes into "<result>.progress", and "<result>.stop"
# appearing stops them (the script then answers with "cancelled": true).
Mode='' ConfigPath='' PayloadPath='' ResultPath=''
while [ $# -ge 2 ]; do
  case $1 in
    -Mode) Mode=$2 ;;
    -ConfigPath) ConfigPath=$2 ;;
    -PayloadPath) PayloadPath=$2 ;;
    -ResultPath) ResultPath=$2 ;;
  esac
  shift 2
done
[ -n "$ResultPath" ] || exit 2

Answered=0
Work=''
ProgressPath=$ResultPath.progress
StopPath=$ResultPath.stop
# 1 while the step under way may be broken off; a script clears it around what must not be.
Cancellable=1
ToolPid=''
# Called on every way out before the scratch folder goes; a script sets it to undo its half-done work.
cleanup() { :; }

# Without jq the message is escaped here; control characters become blanks.
json_text() { printf '%s' "$1" | tr '\000-\037' ' ' | sed 's/\\/\\\\/g; s/"/\\"/g'; }

answer() { # $1 = true|false, $2 = message, $3 (optional) = a file whose JSON object joins the answer
  Extra='{}'
  [ $# -lt 3 ] || [ -z "$3" ] || Extra=$(cat "$3")
  if ! jq -cn --argjson s "$1" --arg m "$2" --argjson x "$Extra" '{success: $s, message: $m} + $x' >"$ResultPath" 2>/dev/null; then
    printf '{"success":%s,"message":"%s"}\n' "$1" "$(json_text "$2")" >"$ResultPath"
  fi
  Answered=1
}
fail() { answer false "$1"; exit 1; }
succeed() { answer true "$1" "${2:-}"; exit 0; }
# Stopped on request, with nothing left half done.
stopped() {
  printf '%s\n' '{"success":false,"message":"Kullanici durdurdu.","cancelled":true}' >"$ResultPath"
  Answered=1
  exit 1
}
finish() {
  # Nothing breaks the tidying up off; the program ends everything itself if it takes too long.
  trap '' HUP INT TERM
  [ -z "$ToolPid" ] || end_tool
  cleanup
  [ "$Answered" = 1 ] || answer false "$ScriptTitle beklenmedik sekilde sonlandi."
  [ -z "$Work" ] || rm -rf "$Work"
  rm -f "$ProgressPath.tmp"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

command -v jq >/dev/null 2>&1 || fail "jq bulunamadi. $ScriptTitleForJq icin jq kurulu olmali."

# progress PHASE DONE TOTAL: the step under way and how far it is (a byte count, or a percentage
# with TOTAL 100; 0 0 when unknown), replaced as a whole so the program never reads half of it.
progress() {
  if [ "$Cancellable" = 1 ]; then Flag=true; else Flag=false; fi
  printf '{"phase":"%s","done":%s,"total":%s,"cancellable":%s}\n' "$1" "${2:-0}" "${3:-0}" "$Flag" \
    >"$ProgressPath.tmp" && mv -f "$ProgressPath.tmp" "$ProgressPath"
}
stop_requested() { [ "$Cancellable" = 1 ] && [ -e "$StopPath" ]; }

# Ends the watched tool: asked first, then forced, so a stop never waits long for it.
end_tool() {
  kill "$ToolPid" 2>/dev/null
  Round=0
  while kill -0 "$ToolPid" 2>/dev/null && [ "$Round" -lt 8 ]; do
    sleep 0.05
    Round=$((Round + 1))
  done
  kill -KILL "$ToolPid" 2>/dev/null
  wait "$ToolPid" 2>/dev/null
  ToolPid=''
}

# watch_run TICK COMMAND...: runs COMMAND (input from /dev/null, output into $Work/out) and waits for
# it, calling the function TICK with its process id about once a second. Returns its exit code, or
# 143 when a stop was asked for meanwhile (the command is ended first). COMMAND is a program, or a
# function that ends by exec'ing one: the process watched and ended must be the tool itself.
watch_run() {
  Tick=$1
  shift
  "$@" </dev/null >"$Work/out" 2>&1 &
  ToolPid=$!
  Round=0
  while kill -0 "$ToolPid" 2>/dev/null; do
    if stop_requested; then
      end_tool
      return 143
    fi
    [ $((Round % 5)) != 0 ] || "$Tick" "$ToolPid"
    # Short steps end without waiting long for them.
    if [ "$Round" -lt 4 ]; then sleep 0.05; else sleep 0.2; fi
    Round=$((Round + 1))
  done
  wait "$ToolPid"
  Code=$?
  ToolPid=''
  return "$Code"
}

JqDefs='def s(k): (.[k] // "") | if type == "string" then . else tostring end;
def b(k): if .[k] == true then "1" else "0" end;'
# $1 = JSON file, $2 = jq @sh template that assigns the variables it names.
read_json() {
  Assignments=$(jq -rs "$JqDefs if length == 1 and (.[0] | type) == \"object\" then .[0] | $2 else error(\"no object\") end" \
    "$1" 2>/dev/null) &&
    [ -n "$Assignments" ] && eval "$Assignments"
}

