# Fails the build when a source includes from a folder above its own. The
# folders are layers, each using only those before it in this list:
#   cmake -DQUILLARK_SOURCE_DIR=<top> -P CheckLayers.cmake
set (layers foundation account services page workspace plugin)
set (folder_pattern "foundation|account|services|page|workspace|plugin")
set (violations)

list (LENGTH layers layer_count)
math (EXPR last_layer "${layer_count} - 1")

foreach (index RANGE ${last_layer})
    list (GET layers ${index} layer)
    file (GLOB_RECURSE sources "${QUILLARK_SOURCE_DIR}/${layer}/*.h" "${QUILLARK_SOURCE_DIR}/${layer}/*.cpp")

    foreach (source IN LISTS sources)
        file (STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${folder_pattern})/")

        foreach (line IN LISTS includes)
            string (REGEX MATCH "[<\"](${folder_pattern})/" used "${line}")
            string (REGEX REPLACE "^[<\"]([a-z]+)/$" "\\1" used "${used}")
            list (FIND layers "${used}" used_index)

            if (used_index GREATER index)
                file (RELATIVE_PATH shown "${QUILLARK_SOURCE_DIR}" "${source}")
                list (APPEND violations "  ${shown}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()

if (violations)
    list (JOIN violations "\n" shown)
    list (JOIN layers ", " order)
    message (FATAL_ERROR "These includes reach up into a later layer (${order}):\n${shown}")
endif()
