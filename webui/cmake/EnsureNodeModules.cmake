cmake_minimum_required (VERSION 3.22)

# Installs the page's npm packages when they are missing or older than the
# lock file (the setup script normally has done it already).
# Usage: cmake -DNPM=<npm> -DWEBUI_DIR=<webui> -DSTAMP=<file> -P EnsureNodeModules.cmake

set (installed "${WEBUI_DIR}/node_modules/.package-lock.json")
set (lock "${WEBUI_DIR}/package-lock.json")

if (NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
    message (STATUS "installing the page's npm packages")
    execute_process (
        COMMAND "${NPM}" ci --no-audit --no-fund
        WORKING_DIRECTORY "${WEBUI_DIR}"
        RESULT_VARIABLE result)
    if (NOT result EQUAL 0)
        message (FATAL_ERROR "npm ci failed in ${WEBUI_DIR}")
    endif()
endif()

file (TOUCH "${STAMP}")
