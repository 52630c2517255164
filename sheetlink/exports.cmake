# The header is the one list of what the library exports: every function it
# marks SHEETLINK_EXPORT. Run with -DHEADER=... -DMAP=...; writes the linker's
# version script, and rewrites it only when it changes.
file(READ "${HEADER}" header)
# Not the macro itself.
string(REGEX REPLACE "#[ \t]*define[^\n]*" "" header "${header}")
string(REGEX MATCHALL "SHEETLINK_EXPORT[^(;]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(" declarations
       "${header}")
set(names "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\($" "\\1" name "${declaration}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "${HEADER} marks no function SHEETLINK_EXPORT")
endif()
set(map "/* Made from sheetlink.h: the functions it marks SHEETLINK_EXPORT. */\n{\n  global:\n")
foreach(name IN LISTS names)
  string(APPEND map "    ${name};\n")
endforeach()
string(APPEND map "  local: *;\n};\n")
file(CONFIGURE OUTPUT "${MAP}" CONTENT "${map}" @ONLY)
