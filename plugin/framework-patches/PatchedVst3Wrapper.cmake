# The framework's VST3 wrapper, patched so that a damaged host state cannot crash the host (the patch's header
# says what and why). The framework's files stay untouched: at configure time the wrapper's unit and its VST3
# folder are copied into the build tree, the patch is applied to the copy, and the copy is compiled in place of the
# framework's unit.
#
# Configuring stops when the patch no longer applies, which is the sign that the framework changed this code.
# Once the framework checks the trailer itself, delete this folder and its include in plugin/CMakeLists.txt.

set(_patch "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-private-state.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_patch}")

get_target_property(_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_original "${_modules}/juce_audio_plugin_client")
set(_unit "juce_audio_plugin_client_VST3.cpp")
set(_stage "${CMAKE_CURRENT_BINARY_DIR}/framework-patches/stage/juce_audio_plugin_client")
set(_patched "${CMAKE_CURRENT_BINARY_DIR}/framework-patches/juce_audio_plugin_client")

find_program(VELMORA_PATCH_PROGRAM patch REQUIRED)
file(REMOVE_RECURSE "${_stage}")
file(COPY "${_original}/${_unit}" "${_original}/VST3" DESTINATION "${_stage}")
execute_process(
    COMMAND "${VELMORA_PATCH_PROGRAM}" -p1 --forward --batch --quiet --input "${_patch}"
    WORKING_DIRECTORY "${_stage}"
    RESULT_VARIABLE _result
    OUTPUT_VARIABLE _output
    ERROR_VARIABLE _output)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "The VST3 wrapper patch does not apply to ${_original}:\n${_output}\n"
        "The framework changed the wrapper: see ${_patch} for what the patch mends and when to drop it.")
endif()

# Copied on only when different, so that reconfiguring does not rebuild the wrapper.
file(GLOB_RECURSE _staged RELATIVE "${_stage}" "${_stage}/*")
foreach(_file IN LISTS _staged)
    configure_file("${_stage}/${_file}" "${_patched}/${_file}" COPYONLY)
endforeach()

get_target_property(_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND _sources "${_original}/${_unit}" _index)
if(_index LESS 0)
    message(FATAL_ERROR "The framework no longer lists ${_original}/${_unit} as the VST3 wrapper's source: "
        "see ${_patch}.")
endif()
list(REMOVE_AT _sources ${_index})
list(INSERT _sources ${_index} "${_patched}/${_unit}")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${_sources})
