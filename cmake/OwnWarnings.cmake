# A compiler warning in our own code fails the build, so none stays. JUCE's
# code warns as it always did without failing it: the sources of its modules
# compiled into our targets, and its headers, which our code includes as
# system headers (the compiler leaves them out of our warnings).

# Wherever JUCE's headers are found: through a module's target (every module
# uses juce_core) and through quillark_core, which hands them on.
set_property (TARGET juce_core APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${JUCE_MODULES_DIR}")

file (GLOB quillark_juce_module_sources "${JUCE_MODULES_DIR}/*/*.cpp")

# quillark_warnings_fail (<target>...): any warning in the targets' own
# sources is an error; a JUCE module's source compiled into one still only
# warns.
function (quillark_warnings_fail)
    foreach (target IN LISTS ARGN)
        target_compile_options (${target} PRIVATE -Werror)
        set_property (SOURCE ${quillark_juce_module_sources} TARGET_DIRECTORY ${target}
                      APPEND PROPERTY COMPILE_OPTIONS -Wno-error)
    endforeach()
endfunction()
