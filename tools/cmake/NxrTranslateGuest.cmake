# nxr_translate_guest(<target> ELF <guest target or ELF path> [NAMESPACE <ns>] [FUNCTIONS <file>]
#                     [TABLE_BASE <hex> TABLE_END <hex>] [SHARDS <n>] [FUNCTIONS_PER_UNIT <n>]
#                     [NO_STATIC_REGISTRATION] [NO_SYMBOLS] [NO_FORWARDERS] [PROBES <file>])
#
# Runs nxr-generator on a guest ELF at build time and compiles its output into the static library
# <target>. The generated code stays in the build tree. ELF is either a target made by
# nxr_add_ee_guest (its GUEST_ELF property names the file) or a path to an existing ELF.
# Unless NO_STATIC_REGISTRATION is given, the registration unit fills the guest function table from
# a static initialiser; link the library whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,<target>>) or call its
# registerGuestFunctions() so that the linker keeps that unit.
# The generated units are always optimised, so that a J to a translated entry is a sibling call
# in every build type, and keep exact float semantics (no contraction, no fast-math).
# Functions named after SDK routines of the runtime's catalogue (generator/SdkNames.txt) become
# forwarders to the host stubs; NO_FORWARDERS translates them like any other function. PROBES names
# a table of debug probes to attach.

set(NXR_TRANSLATE_GUEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# How generated units are compiled, also in Debug builds: J to a translated entry relies on
# sibling-call optimisation. -O1 and the passes of -O2 that the translated loops gain from (caller
# saves, GCSE, PRE, VRP, the CSE passes that follow jumps and run after loops, redundant-extension
# elimination, block reordering and alignment, cross jumping, tail merging): the routines of
# translated_bench, float_translated_bench and dispatch_bench run within 1.5% of the instructions
# they run at -O2, and the rest of -O2 (the expensive-optimisations variants of the RTL passes above
# all) costs a sixth of the compile time. Code hoisting would move the write-backs' sign
# extensions out of the slow paths into every loop. Debug information is line tables only (-g1):
# enough for backtraces into generated code, and a third less compile time than full information
# about every local. The second scheduling pass gains generated code nothing measurable on the
# hosts' out-of-order cores. With NXR_HOST_AVX the units are compiled for AVX.
# Global, so that the translation-cost benchmark compiles alike.
set(NXR_TRANSLATED_COMPILE_OPTIONS -O1 -foptimize-sibling-calls -fcaller-saves -fgcse -ftree-pre -ftree-vrp
    -fcse-follow-jumps -frerun-cse-after-loop -free -freorder-blocks-algorithm=stc -fcrossjumping
    -ftree-tail-merge -falign-functions -falign-jumps -falign-loops -falign-labels -fno-code-hoisting
    -fno-fast-math -ffp-contract=off -fno-schedule-insns2 $<$<CONFIG:Debug,RelWithDebInfo>:-g1>
    $<$<BOOL:${NXR_HOST_AVX}>:-mavx> CACHE INTERNAL "How generated units are compiled")

# nxr_guest_shard_count(<out var> <ELF target or path>): how many files the translation of an ELF is
# compiled in.
function(nxr_guest_shard_count out elf)
    # 4 compiled files for a program built here, and one per 64 KiB of an existing ELF (the game's
    # runs to millions of instructions): files of a bounded size, which a parallel build spreads over
    # its cores and each of which a compiler holds in bounded memory.
    set(shards 4)
    get_filename_component(path ${elf} ABSOLUTE)
    if(NOT TARGET ${elf} AND EXISTS ${path})
        file(SIZE ${path} elf_size)
        math(EXPR shards "${elf_size} / 65536")
        if(shards LESS 4)
            set(shards 4)
        elseif(shards GREATER 999)
            set(shards 999)
        endif()
    endif()
    set(${out} ${shards} PARENT_SCOPE)
endfunction()

function(nxr_translate_guest target)
    cmake_parse_arguments(ARG "NO_STATIC_REGISTRATION;NO_SYMBOLS;NO_FORWARDERS" "ELF;NAMESPACE;FUNCTIONS;TABLE_BASE;TABLE_END;SHARDS;FUNCTIONS_PER_UNIT;PROBES" ""
        ${ARGN})
    if(NOT ARG_ELF)
        message(FATAL_ERROR "nxr_translate_guest(${target}): ELF is required")
    endif()
    if(TARGET ${ARG_ELF})
        set(elf $<TARGET_PROPERTY:${ARG_ELF},GUEST_ELF>)
        set(elf_depends ${ARG_ELF})
        get_target_property(elf_file ${ARG_ELF} GUEST_ELF)
    else()
        get_filename_component(elf ${ARG_ELF} ABSOLUTE)
        set(elf_file ${elf})
        set(elf_depends)
    endif()
    if(NOT ARG_SHARDS)
        nxr_guest_shard_count(ARG_SHARDS ${ARG_ELF})
    endif()

    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen)
    set(args --out ${out} --shards ${ARG_SHARDS})
    if(ARG_NAMESPACE)
        list(APPEND args --namespace ${ARG_NAMESPACE})
    endif()
    if(ARG_FUNCTIONS_PER_UNIT)
        list(APPEND args --functions-per-unit ${ARG_FUNCTIONS_PER_UNIT})
    endif()
    set(sdk_names ${PROJECT_SOURCE_DIR}/tools/generator/SdkNames.txt)
    set(extra_depends)
    if(NOT ARG_NO_FORWARDERS)
        list(APPEND args --sdk-names ${sdk_names})
        list(APPEND extra_depends ${sdk_names})
    endif()
    if(ARG_PROBES)
        get_filename_component(probes ${ARG_PROBES} ABSOLUTE)
        list(APPEND args --probes ${probes})
        list(APPEND extra_depends ${probes})
    endif()
    if(ARG_FUNCTIONS)
        get_filename_component(functions ${ARG_FUNCTIONS} ABSOLUTE)
        list(APPEND args --functions ${functions})
        list(APPEND extra_depends ${functions})
    endif()
    if(ARG_TABLE_BASE OR ARG_TABLE_END)
        list(APPEND args --table-base ${ARG_TABLE_BASE} --table-end ${ARG_TABLE_END})
    endif()
    if(ARG_NO_STATIC_REGISTRATION)
        list(APPEND args --no-static-registration)
    endif()
    if(ARG_NO_SYMBOLS)
        list(APPEND args --no-symbols)
    endif()

    set(outputs ${out}/guest_registration.cpp)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(i RANGE ${last})
        if(i LESS 10)
            set(i 00${i})
        elseif(i LESS 100)
            set(i 0${i})
        endif()
        list(APPEND outputs ${out}/guest_shard_${i}.cpp)
    endforeach()

    add_custom_command(OUTPUT ${outputs}
        COMMAND nxr-generator ${elf} ${args}
        COMMAND ${CMAKE_COMMAND} -E touch ${outputs}
        DEPENDS nxr-generator ${elf_depends} ${elf_file} ${extra_depends}
        COMMENT "Translating guest code of ${target}"
        VERBATIM)
    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} PRIVATE ${out})
    target_link_libraries(${target} PUBLIC nxr_build_options)
    target_compile_options(${target} PRIVATE ${NXR_TRANSLATED_COMPILE_OPTIONS})
    # The runtime may be defined after this call (tools/ comes first): resolved when generating.
    target_link_libraries(${target} PUBLIC $<TARGET_NAME_IF_EXISTS:nxr_runtime> $<TARGET_NAME_IF_EXISTS:nxr_ee>)
endfunction()
