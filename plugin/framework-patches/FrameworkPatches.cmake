# Patches to the framework's own sources (each patch's header says what it mends, why, and when to drop it). The
# framework's files stay untouched: at configure time a module's unit and the folders it includes are copied into
# the build tree, the patch is applied to the copy, and the copy is compiled in place of the framework's unit.
#
# Configuring stops when a patch no longer applies, which is the sign that the framework changed that code.

find_program(VELMORA_PATCH_PROGRAM patch REQUIRED)

# velmora_patch_framework_unit(<module target> <module> <unit> PATCHES <patch>... ITEMS <item>...): the patches
# apply in the order given, each to what the ones before it left; the items (files or folders of the module,
# relative to it) are what the unit needs beside it; the patches' paths are relative to the module.
function(velmora_patch_framework_unit target module unit)
    cmake_parse_arguments(PARSE_ARGV 3 _arg "" "" "PATCHES;ITEMS")
    if(NOT _arg_PATCHES OR NOT _arg_ITEMS OR _arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "velmora_patch_framework_unit(${unit}): give PATCHES and ITEMS, and nothing else")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_arg_PATCHES})

    get_target_property(_modules juce::${module} INTERFACE_JUCE_MODULE_PATH)
    set(_original "${_modules}/${module}")
    set(_stage "${CMAKE_CURRENT_BINARY_DIR}/framework-patches/stage/${module}")
    set(_patched "${CMAKE_CURRENT_BINARY_DIR}/framework-patches/${module}")

    file(REMOVE_RECURSE "${_stage}")
    foreach(_item IN LISTS _arg_ITEMS)
        if(_item STREQUAL ".")
            file(COPY "${_original}/" DESTINATION "${_stage}")
        else()
            get_filename_component(_into "${_stage}/${_item}" DIRECTORY)
            file(COPY "${_original}/${_item}" DESTINATION "${_into}")
        endif()
    endforeach()
    foreach(_patch IN LISTS _arg_PATCHES)
        execute_process(
            COMMAND "${VELMORA_PATCH_PROGRAM}" -p1 --forward --batch --quiet --input "${_patch}"
            WORKING_DIRECTORY "${_stage}"
            RESULT_VARIABLE _result
            OUTPUT_VARIABLE _output
            ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            message(FATAL_ERROR "The framework patch ${_patch} does not apply to ${_original}:\n${_output}\n"
                "The framework changed this code: see the patch's header for what it mends and when to drop it.")
        endif()
    endforeach()

    # Copied on only when different, so that reconfiguring does not rebuild the unit.
    file(GLOB_RECURSE _staged RELATIVE "${_stage}" "${_stage}/*")
    foreach(_file IN LISTS _staged)
        configure_file("${_stage}/${_file}" "${_patched}/${_file}" COPYONLY)
    endforeach()

    get_target_property(_sources ${target} INTERFACE_SOURCES)
    list(FIND _sources "${_original}/${unit}" _index)
    if(_index LESS 0)
        message(FATAL_ERROR "The framework no longer lists ${_original}/${unit} as a source of ${target}: "
            "see ${_arg_PATCHES}.")
    endif()
    list(REMOVE_AT _sources ${_index})
    list(INSERT _sources ${_index} "${_patched}/${unit}")
    set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES ${_sources})
endfunction()

# The VST3 wrapper, one patch per fault (each says when to drop it, and then its line goes from this call):
# - a damaged host state cannot crash the host;
# - removing one instance's view leaves the other views of the same host run loop served;
# - no restart reaches the host from inside the host's own call that loads a state (a DAW may hold a lock there);
# - the host's bypass takes effect at its sample offset in the block, not at the block's start;
# - the controller tells the host that it took the component's state (a DAW then reads the loaded values at once);
# - the plug-in connects to X for its editor views only (the message thread's header is patched beside the unit).
velmora_patch_framework_unit(juce_audio_plugin_client_VST3 juce_audio_plugin_client juce_audio_plugin_client_VST3.cpp
    PATCHES
        "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-private-state.patch"
        "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-shared-run-loop.patch"
        "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-restart-after-host-call.patch"
        "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-bypass-at-its-offset.patch"
        "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-component-state-answer.patch"
        "${CMAKE_CURRENT_LIST_DIR}/vst3-wrapper-x-for-views-only.patch"
    ITEMS juce_audio_plugin_client_VST3.cpp VST3 utility/juce_LinuxMessageThread.h)

# The X11 window system, one patch per fault (each says when to drop it). The whole module is copied, since its unit
# includes every file of it relative to itself.
# - no request on a window the editor does not own can end the host;
# - a click in an editor embedded in the host's window leaves the keyboard with the host;
# - a menu holds the pointer and the keyboard while it is open;
# - the framework connects only to the display DISPLAY names;
# - a menu closes, and lets the pointer and the keyboard go, when the window it was opened over goes.
velmora_patch_framework_unit(juce_gui_basics juce_gui_basics juce_gui_basics.cpp
    PATCHES
        "${CMAKE_CURRENT_LIST_DIR}/x11-foreign-window-errors.patch"
        "${CMAKE_CURRENT_LIST_DIR}/x11-embedded-keyboard-focus.patch"
        "${CMAKE_CURRENT_LIST_DIR}/x11-menu-grab.patch"
        "${CMAKE_CURRENT_LIST_DIR}/x11-named-display-only.patch"
        "${CMAKE_CURRENT_LIST_DIR}/x11-menu-leaves-with-its-window.patch"
    ITEMS .)
