# Guest programs (EE and IOP code) built from source with Debian's mipsel cross compiler.
#
#   nxr_add_ee_guest(<name> SOURCES <files>... [LINKER_SCRIPT <file>] [FLAGS <flags>...] [EXCLUDE_FROM_ALL])
#   nxr_add_iop_guest(<name> SOURCES <files>... LINKER_SCRIPT <file> [FLAGS <flags>...] [EXCLUDE_FROM_ALL])
#   nxr_add_iop_guest(<name> IRX SOURCES <files>... [FLAGS <flags>...])
#
# IRX builds an IOP module: linked at 0 by guest/link/irx.ld with its relocations kept, then given
# the IRX form by nxr-irx-form (tools/irxform); the module is ${CMAKE_CURRENT_BINARY_DIR}/<name>.irx,
# also in the target's GUEST_IRX property. A module names its library imports and its own exports
# with guest/include/irx.h.
#
# EXCLUDE_FROM_ALL leaves the program out of the default build (it is built when a target needs it).
# Each makes a target <name> whose output is ${CMAKE_CURRENT_BINARY_DIR}/<name>.elf; the path is
# also stored in the target's GUEST_ELF property for later build steps (the generator).

find_program(NXR_GUEST_CC mipsel-linux-gnu-gcc REQUIRED)
find_program(NXR_GUEST_OBJDUMP mipsel-linux-gnu-objdump REQUIRED)

set(NXR_GUEST_COMMON_FLAGS -mabi=32 -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
    -fno-builtin -O2 -g -Wall -Wextra)
set(NXR_EE_GUEST_FLAGS -march=r5900 -msingle-float ${NXR_GUEST_COMMON_FLAGS})
set(NXR_IOP_GUEST_FLAGS -march=r3000 -msoft-float ${NXR_GUEST_COMMON_FLAGS})
set(NXR_EE_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/guest/link/ee.ld)

function(_nxr_add_guest name cpu_flags default_script)
    cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL;IRX" "LINKER_SCRIPT" "SOURCES;FLAGS" ${ARGN})
    set(script ${ARG_LINKER_SCRIPT})
    set(link_flags)
    if(ARG_IRX AND NOT script)
        set(script ${PROJECT_SOURCE_DIR}/guest/link/irx.ld)
    endif()
    if(ARG_IRX)
        set(link_flags -Wl,--emit-relocs -Wl,-z,max-page-size=256)
    endif()
    if(NOT script)
        set(script ${default_script})
    endif()
    if(NOT script)
        message(FATAL_ERROR "guest ${name}: a linker script is required")
    endif()
    get_filename_component(script ${script} ABSOLUTE)

    set(objects)
    foreach(src ${ARG_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(stem ${src} NAME)
        set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${stem}.o)
        add_custom_command(OUTPUT ${obj}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir
            COMMAND ${NXR_GUEST_CC} ${cpu_flags} ${ARG_FLAGS} -I${PROJECT_SOURCE_DIR}/guest/include
                    -c ${abs} -o ${obj}
            DEPENDS ${abs}
            IMPLICIT_DEPENDS C ${abs}
            COMMENT "Guest compile ${stem}"
            VERBATIM)
        list(APPEND objects ${obj})
    endforeach()

    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
    add_custom_command(OUTPUT ${elf}
        COMMAND ${NXR_GUEST_CC} ${cpu_flags} ${ARG_FLAGS} -static -no-pie -T ${script} -Wl,--build-id=none
                ${link_flags} ${objects} -lgcc -o ${elf}
        DEPENDS ${objects} ${script}
        COMMENT "Guest link ${name}.elf"
        VERBATIM)
    set(outputs ${elf})
    if(ARG_IRX)
        set(irx ${CMAKE_CURRENT_BINARY_DIR}/${name}.irx)
        add_custom_command(OUTPUT ${irx}
            COMMAND $<TARGET_FILE:nxr-irx-form> ${elf} ${irx}
            DEPENDS ${elf} nxr-irx-form
            COMMENT "Guest IRX form ${name}.irx"
            VERBATIM)
        list(APPEND outputs ${irx})
    endif()
    if(ARG_EXCLUDE_FROM_ALL)
        add_custom_target(${name} DEPENDS ${outputs})
    else()
        add_custom_target(${name} ALL DEPENDS ${outputs})
    endif()
    set_target_properties(${name} PROPERTIES GUEST_ELF ${elf})
    if(ARG_IRX)
        set_target_properties(${name} PROPERTIES GUEST_IRX ${irx})
    endif()
endfunction()

function(nxr_add_ee_guest name)
    _nxr_add_guest(${name} "${NXR_EE_GUEST_FLAGS}" "${NXR_EE_LINKER_SCRIPT}" ${ARGN})
endfunction()

function(nxr_add_iop_guest name)
    _nxr_add_guest(${name} "${NXR_IOP_GUEST_FLAGS}" "" ${ARGN})
endfunction()
