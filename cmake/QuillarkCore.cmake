# quillark_core: the JUCE modules compiled once, plus every source of ours that
# needs no plug-in wrapper. The plug-in, the tests and the tools link it, so a
# new test target never recompiles JUCE.

# Debian's JUCE has no bundled codecs and does not link the system ones.
pkg_check_modules (QUILLARK_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg libcurl libsecret-1 libcrypto
    # Every audio file is read through libsndfile rather than JUCE's decoders,
    # MP3 through libmpg123 itself (libsndfile stops at a guessed length).
    sndfile libmpg123
    # Our own X connection: the drag source and the input windows over the page.
    x11 xcursor
    # Host-region text dropped onto the editor.
    expat)

add_library (quillark_core STATIC)

target_link_libraries (quillark_core
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_gui_extra
        juce::juce_cryptography
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        quillark_debug_info
        PkgConfig::QUILLARK_SYSTEM_LIBS)

target_compile_definitions (quillark_core
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        QUILLARK_CLIENT_VERSION="${PROJECT_VERSION}"
        QUILLARK_API_BASE_URL="${QUILLARK_API_BASE_URL}"
        QUILLARK_ASSET_BASE_URL="${QUILLARK_ASSET_BASE_URL}"
        # Test builds pump the message loop by hand and may swap the service
        # addresses; a release build (QUILLARK_TESTS off) has neither.
        $<$<BOOL:${QUILLARK_TESTS}>:QUILLARK_TEST_HOOKS=1>
        $<$<BOOL:${QUILLARK_TESTS}>:JUCE_MODAL_LOOPS_PERMITTED=1>)

# Modules are linked privately (their sources compile here only); consumers
# still need the modules' headers and definitions.
target_compile_definitions (quillark_core INTERFACE
    $<TARGET_PROPERTY:quillark_core,COMPILE_DEFINITIONS>)
target_include_directories (quillark_core
    INTERFACE $<TARGET_PROPERTY:quillark_core,INCLUDE_DIRECTORIES>
    PUBLIC ${CMAKE_SOURCE_DIR})
set_property (TARGET quillark_core APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${JUCE_MODULES_DIR}")
quillark_warnings_fail (quillark_core)

set_target_properties (quillark_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# The JUCE headers nearly every source of ours includes, parsed once per
# build configuration rather than once per file (they are most of each
# file's compile time); the tests add their own to the same list. Not
# juce_dsp: its SIMD overloads of jmin and jmax would take over calls in
# files that never include it.
set (quillark_juce_headers
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_utils/juce_audio_utils.h>
    <juce_gui_extra/juce_gui_extra.h>)
target_precompile_headers (quillark_core PRIVATE ${quillark_juce_headers})
# The modules' own sources set up their headers differently (native headers
# included inside them), so they are compiled as they are.
file (GLOB juce_module_sources "${JUCE_MODULES_DIR}/*/*.cpp")
set_source_files_properties (${juce_module_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# Each folder uses only the folders before it: foundation, account,
# services, page (the page bridge's interface), workspace, plugin.
add_custom_target (quillark_layers ALL
    COMMAND ${CMAKE_COMMAND} -DQUILLARK_SOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking that no include reaches up a layer"
    VERBATIM)
add_dependencies (quillark_core quillark_layers)

# Our own windowless sources, folder by folder.
foreach (folder foundation account services page workspace)
    file (GLOB folder_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    target_sources (quillark_core PRIVATE ${folder_sources})
endforeach()

# The plug-in's own sources live in plugin/; everything there but the plug-in
# entry point is part of the core, so the tests can drive the processor.
file (GLOB plugin_core_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/plugin/*.cpp")
list (FILTER plugin_core_sources EXCLUDE REGEX "/PluginEntry\\.cpp$")
target_sources (quillark_core PRIVATE ${plugin_core_sources})
# It asks JUCE's headers for the X window system, which the shared
# precompiled headers were parsed without.
set_source_files_properties (${CMAKE_SOURCE_DIR}/plugin/JuceXQueueWatch.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
