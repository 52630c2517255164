# shellcheck shell=sh
# usage: sh reaper.sh PROFILE PIPE_SOCKET, told on its standard input:
#   pid N     the office's process
#   file P    a file to remove at the end
#   +P        the folder a save is writing in (replaces the one before)
#   -         that save is done
#   <F, >T    F, complete, is being copied into T: should we end before
#             that copy is done, it is made again
#   =         that copy is done
# A path comes in one line, a backslash and a line break in it as \0134 and
# \0012. Waits for the library's process to end, however it ends (its pipe
# then closes), lets the office go down with it and removes what the office
# and an unfinished save leave behind. Paths come as arguments, never as code.
trap '' INT HUP TERM
office='' pending='' files='' from='' into=''
# Sets $path to the path a line told.
decode() { path=$(printf '%bx' "$1"); path=${path%x}; }
# While a copy into the user's file is under way, the save's folder is held
# with the library's own lock on it, so that nobody else settles it when the
# library's process has ended and this one is still at work.
hold_pending() {
  exec 3<&-
  decode "$pending"
  { command exec 3<"$path"; } 2>/dev/null && flock -n -s 3
}
while IFS= read -r line; do
  case $line in
    pid\ *) office=${line#pid } ;;
    file\ *) files="$files
${line#file }" ;;
    +*) pending=${line#+} ;;
    -) pending='' ; exec 3<&- ;;
    \<*) from=${line#<} ;;
    \>*) into=${line#>}
      # Taken by whoever settles it: theirs to finish.
      hold_pending || pending='' from='' into='' ;;
    =) from='' into='' ; exec 3<&- ;;
  esac
done
# A copy into a file of the user's, cut off: made again, whole, into the
# same file (never a new one, never through a link). Written over the old
# content and only then cut to its length, so that this copy cut off in turn
# leaves what a settle can tell for ours; compared after. Should any of that
# fail, the pending save, which holds both versions, stays.
if [ -n "$from" ] && [ -n "$into" ]; then
  decode "$from"; from=$path
  decode "$into"; into=$path
  size=$(stat -c %s -- "$from" 2>/dev/null) &&
    dd if="$from" of="$into" bs=65536 conv=notrunc,nocreat,fsync oflag=nofollow status=none \
      2>/dev/null &&
    dd if=/dev/null of="$into" bs=1 seek="$size" conv=nocreat,fsync oflag=nofollow status=none \
      2>/dev/null &&
    cmp -s -- "$from" "$into" || pending=
fi
# Until the office is gone or a zombie; it no longer writes either way.
tries=0
while [ -n "$office" ] && [ $tries -lt 250 ]; do
  state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$office/stat" 2>/dev/null)
  case $state in ''|Z) break ;; esac
  sleep 0.02; tries=$((tries + 1))
done
[ -n "$pending" ] && decode "$pending" && rm -rf -- "$path"
rm -rf -- "$1"
rm -f -- "$2"
printf '%s\n' "$files" | while IFS= read -r file; do
  [ -n "$file" ] && decode "$file" && rm -f -- "$path"
done
