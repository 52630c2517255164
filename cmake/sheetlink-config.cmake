# find_package(sheetlink CONFIG): the imported target sheetlink::sheetlink,
# the C library with its header.
include("${CMAKE_CURRENT_LIST_DIR}/sheetlink-targets.cmake")
