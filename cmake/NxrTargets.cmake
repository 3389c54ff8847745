# Shared settings for every host target of the project.

add_library(nxr_build_options INTERFACE)
target_compile_options(nxr_build_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>
    # Console float semantics depend on exact IEEE single operations: never contract a*b+c.
    $<$<COMPILE_LANGUAGE:CXX,C>:-ffp-contract=off>)
target_include_directories(nxr_build_options INTERFACE ${PROJECT_SOURCE_DIR})
if(NXR_SANITIZE)
    target_compile_options(nxr_build_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(nxr_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(NXR_TSAN)
    target_compile_options(nxr_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(nxr_build_options INTERFACE -fsanitize=thread)
endif()

# nxr_add_area(<area> [DEPENDS <targets>...])
# One static library per runtime area, nxr_<area>, from the .cpp files of nxrRuntime/<area>/.
# Dependencies between areas are stated here so that the target graph shows them.
function(nxr_add_area area)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(nxr_${area} STATIC ${sources})
    target_link_libraries(nxr_${area} PUBLIC nxr_build_options Threads::Threads ${ARG_DEPENDS})
endfunction()

# nxr_add_test(<name> SOURCES <files>... LIBS <targets>... [LABELS <labels>...] [ENV <NAME=VALUE>...])
# A GoogleTest binary whose cases are registered with CTest one by one.
function(nxr_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE nxr_build_options GTest::gtest GTest::gmock GTest::gtest_main
        ${ARG_LIBS})
    set(env "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;NXR_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    list(APPEND env ${ARG_ENV})
    # gtest_discover_tests splits list-valued PROPERTIES, so ENVIRONMENT would keep only the first
    # variable: the tests (and their discovery) run under `cmake -E env` instead.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS "${ARG_LABELS}"
        DISCOVERY_TIMEOUT 60)
endfunction()
