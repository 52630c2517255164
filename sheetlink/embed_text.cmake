# Writes the bytes of SOURCE to HEADER as a zero-terminated char array NAME
# in namespace sheetlink, sixteen bytes a line.
file(READ "${SOURCE}" hex HEX)
string(LENGTH "${hex}" length)
set(lines "")
foreach(offset RANGE 0 ${length} 32)
  string(SUBSTRING "${hex}" ${offset} 32 chunk)
  if(chunk)
    string(REGEX REPLACE "(..)" "'\\\\x\\1', " chunk "${chunk}")
    string(STRIP "${chunk}" chunk)
    string(APPEND lines "    ${chunk}\n")
  endif()
endforeach()
get_filename_component(from "${SOURCE}" NAME)
file(WRITE "${HEADER}.new" "// Made by the build from ${from}.
#pragma once

namespace sheetlink {

inline constexpr char ${NAME}[] = {
${lines}    '\\0'};

} // namespace sheetlink
")
file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.new")
