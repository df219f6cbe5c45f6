cmake_minimum_required (VERSION 3.22)

# Packs the built page into a zip whose entries sit at its root ("index.html",
# "assets/..."), as the plug-in's resource provider looks them up.
# Usage: cmake -DDIST_DIR=<built page> -DZIP_FILE=<zip> -P PackPage.cmake

file (GLOB entries RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
list (SORT entries)

if (NOT "index.html" IN_LIST entries)
    message (FATAL_ERROR "no index.html in ${DIST_DIR}: the page build did not finish")
endif()

# Written beside the target and renamed over it, so a failed pack never leaves
# a half-written zip for the binary-data step to embed.
set (partial "${ZIP_FILE}.partial")
file (REMOVE "${partial}")
execute_process (
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${partial}" --format=zip -- ${entries}
    WORKING_DIRECTORY "${DIST_DIR}"
    RESULT_VARIABLE result)

if (NOT result EQUAL 0)
    file (REMOVE "${partial}")
    message (FATAL_ERROR "could not pack ${DIST_DIR} into ${ZIP_FILE}")
endif()

file (RENAME "${partial}" "${ZIP_FILE}")
