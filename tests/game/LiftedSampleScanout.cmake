# The sample run twice, by Kestrune (VU1 interpreted) and by KestruneLiftedSample (its VU1 program
# lifted from a census of the first): both must print the same VU1 results, the lifted run's last
# picture at the scanout must be one the interpreted run showed, byte for byte, and the lifted run
# must have run its lifted table. A third run checks every lifted start against the interpreter in
# lockstep.
#   cmake -DKESTRUNE=<exe> -DKESTRUNE_LIFTED=<exe> -DSAMPLE_ELF=<elf> -DWORK=<folder>
#         -P LiftedSampleScanout.cmake

cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/empty-disc)
file(WRITE ${WORK}/settings.json
     "{\"version\": 1, \"game\": {\"disc1_path\": \"${WORK}/empty-disc\"}, "
     "\"display\": {\"mode\": \"windowed\", \"width\": 320, \"height\": 224}}\n")

# Runs one program with a picture at every vertical blank; sets <name>_log, <name>_first and
# <name>_last (the hashes of its first and last pictures), <name>_last_file and <name>_hashes (the
# hash of every picture).
function(run_sample exe name)
    set(extra ${ARGN})
    file(REMOVE_RECURSE ${WORK}/${name})
    file(MAKE_DIRECTORY ${WORK}/${name})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
                NXR_LOG_FILE=${WORK}/${name}.log NXR_SCANOUT_SHOTS=${WORK}/${name} NXR_SCANOUT_SHOTS_EVERY=1
                NXR_SCANOUT_SHOTS_MAX=100000 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ${extra}
                ${exe} ${SAMPLE_ELF} --settings ${WORK}/settings.json
        WORKING_DIRECTORY ${WORK}
        RESULT_VARIABLE code
        TIMEOUT 300)
    file(READ ${WORK}/${name}.log log)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "the ${name} run ended with ${code}:\n${log}")
    endif()
    file(GLOB shots ${WORK}/${name}/tick-*.png)
    list(SORT shots COMPARE NATURAL)
    set(first "")
    set(last "")
    set(hashes "")
    foreach(shot ${shots})
        file(SHA256 ${shot} hash)
        list(APPEND hashes ${hash})
    endforeach()
    if(shots)
        list(GET shots 0 first_file)
        list(GET shots -1 last_file)
        file(SHA256 ${first_file} first)
        file(SHA256 ${last_file} last)
        set(${name}_last_file ${last_file} PARENT_SCOPE)
    endif()
    set(${name}_hashes "${hashes}" PARENT_SCOPE)
    set(${name}_log "${log}" PARENT_SCOPE)
    set(${name}_first "${first}" PARENT_SCOPE)
    set(${name}_last "${last}" PARENT_SCOPE)
endfunction()

# The present loop catches only some of the frames, fewer on a loaded machine, and not the same ones
# in two runs. So the lifted run's last picture must show the scene (it is not its first, the
# reset's display) and be one the interpreted program showed too, in this run or an earlier one.
# Runs are made again, a few times at most, until then.
set(interpreted_seen "")
set(interpreted_scene_shown FALSE)
foreach(attempt RANGE 1 8)
    run_sample(${KESTRUNE} interpreted)
    list(APPEND interpreted_seen ${interpreted_hashes})
    if(interpreted_last AND NOT interpreted_last STREQUAL interpreted_first)
        set(interpreted_scene_shown TRUE)
    endif()
    run_sample(${KESTRUNE_LIFTED} lifted)
    set(lifted_scene_shown FALSE)
    if(lifted_last AND NOT lifted_last STREQUAL lifted_first)
        set(lifted_scene_shown TRUE)
    endif()
    if(interpreted_scene_shown AND lifted_scene_shown AND lifted_last IN_LIST interpreted_seen)
        break()
    endif()
endforeach()

if(NOT lifted_log MATCHES "\\[vu1-lift\\] ([0-9]+) lifted runs \\(([0-9]+) handed to the interpreter")
    message(FATAL_ERROR "the lifted run printed no lift statistics:\n${lifted_log}")
endif()
set(summary "${CMAKE_MATCH_0}")
if(CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "the lifted run ran no lifted program:\n${lifted_log}")
endif()
if(interpreted_log MATCHES "\\[vu1-lift\\] [1-9]")
    message(FATAL_ERROR "the interpreted run lifted a program:\n${interpreted_log}")
endif()

# What VU1 computed, frame by frame.
string(REGEX MATCHALL "\\[object3d\\] [^\n]*" interpreted_vu1 "${interpreted_log}")
string(REGEX MATCHALL "\\[object3d\\] [^\n]*" lifted_vu1 "${lifted_log}")
if(NOT interpreted_vu1)
    message(FATAL_ERROR "the interpreted run printed no VU1 results:\n${interpreted_log}")
endif()
if(NOT interpreted_vu1 STREQUAL lifted_vu1)
    message(FATAL_ERROR "VU1 results differ:\n interpreted ${interpreted_vu1}\n lifted ${lifted_vu1}")
endif()

if(NOT interpreted_scene_shown OR NOT lifted_scene_shown)
    message(FATAL_ERROR "a run showed no scene at the scanout (interpreted ${interpreted_scene_shown}, "
                        "lifted ${lifted_scene_shown})")
endif()
if(NOT lifted_last IN_LIST interpreted_seen)
    message(FATAL_ERROR "the lifted run's last picture is none the interpreted runs showed: ${lifted_last_file}")
endif()
run_sample(${KESTRUNE_LIFTED} verified NXR_VU1_VERIFY=1)
if(NOT verified_log MATCHES "verified ([0-9]+), mismatches ([0-9]+)")
    message(FATAL_ERROR "the lockstep run printed no lift statistics:\n${verified_log}")
endif()
if(CMAKE_MATCH_1 EQUAL 0 OR NOT CMAKE_MATCH_2 EQUAL 0)
    message(FATAL_ERROR "lockstep: ${CMAKE_MATCH_0}:\n${verified_log}")
endif()
message(STATUS "same pictures and VU1 results; ${summary}; ${CMAKE_MATCH_0}")
