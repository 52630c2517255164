# usage: sh reaper.sh PROFILE PIPE_SOCKET, told on its standard input:
#   pid N     the office's process
#   file P    a file to remove at the end
#   +P        the file or folder a save is writing (replaces the one before)
#   -         that save is done
# Waits for the library's process to end, however it ends (its pipe then
# closes), lets the office go down with it and removes what the office and
# an unfinished save leave behind. Paths come as arguments, never as code.
trap '' INT HUP TERM
office= pending= files=
while IFS= read -r line; do
  case $line in
    pid\ *) office=${line#pid } ;;
    file\ *) files="$files
${line#file }" ;;
    +*) pending=${line#+} ;;
    -) pending= ;;
  esac
done
# Until the office is gone or a zombie; it no longer writes either way.
tries=0
while [ -n "$office" ] && [ $tries -lt 250 ]; do
  state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$office/stat" 2>/dev/null)
  case $state in ''|Z) break ;; esac
  sleep 0.02; tries=$((tries + 1))
done
[ -n "$pending" ] && rm -rf -- "$pending"
rm -rf -- "$1"
rm -f -- "$2"
printf '%s\n' "$files" | while IFS= read -r file; do [ -n "$file" ] && rm -f -- "$file"; done
