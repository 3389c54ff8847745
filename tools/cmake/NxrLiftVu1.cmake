# nxr_lift_vu1(<target> CENSUS <folder> [DEPENDS <targets or files>...] [NAMESPACE <ns>] [TABLE <name>]
#              [INSTALL] [SKIP_REFUSED])
#
# Runs nxr-vulifter at build time on the images of a VU1 census folder (its manifest.json and
# vu1_<crc>.bin files) and compiles the lifted programs into the static library <target>, whose
# function <ns>::<name>() returns the table's rows. With INSTALL the table installs itself before
# main (link the library whole); with SKIP_REFUSED images the lifted scheme does not cover are left
# to the interpreter instead of failing the build. The generated code stays in the build tree.
function(nxr_lift_vu1 target)
    cmake_parse_arguments(ARG "INSTALL;SKIP_REFUSED" "CENSUS;NAMESPACE;TABLE" "DEPENDS" ${ARGN})
    if(NOT ARG_CENSUS)
        message(FATAL_ERROR "nxr_lift_vu1(${target}): CENSUS is required")
    endif()
    if(NOT ARG_NAMESPACE)
        set(ARG_NAMESPACE nxr::lifted)
    endif()
    if(NOT ARG_TABLE)
        set(ARG_TABLE liftedVu1Programs)
    endif()
    set(flags)
    if(ARG_INSTALL)
        list(APPEND flags --install)
    endif()
    if(ARG_SKIP_REFUSED)
        list(APPEND flags --skip-refused)
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen/lifted_vu1.cpp)
    set(depends nxr-vulifter ${ARG_DEPENDS})
    if(EXISTS ${ARG_CENSUS}/manifest.json)
        list(APPEND depends ${ARG_CENSUS}/manifest.json)
    endif()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen
        COMMAND nxr-vulifter --census ${ARG_CENSUS} --out ${out} --namespace ${ARG_NAMESPACE} --table ${ARG_TABLE}
                ${flags}
        DEPENDS ${depends}
        COMMENT "Lifting the VU1 images of ${ARG_CENSUS}"
        VERBATIM)
    add_library(${target} STATIC ${out})
    target_link_libraries(${target} PUBLIC nxr_vu)
    # The unit's arithmetic: rounding set at run time, no products fused into sums.
    target_compile_options(${target} PRIVATE -O2 -frounding-math -ffp-contract=off -fno-fast-math
        -Wno-unused-label -Wno-unused-variable)
    # A host with SSE4.1 (NXR_HOST_SSE41): masked lane writes are one blend.
    if(NXR_HOST_SSE41)
        target_compile_options(${target} PRIVATE -msse4.1)
    endif()
endfunction()
