# Build settings and helpers shared by every directory of the project.

# Flags for the project's own code, set after GoogleTest has been added.
macro(nimb_apply_build_flags)
    add_compile_options(-Wall -Wextra)
    if(NIMB_FUZZ)
        # libFuzzer build (clang): only the fuzz targets and what they link.
        add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
        add_link_options(-fsanitize=address,undefined)
    else()
        # Texts are written in UTF-8 in the sources and are cp1252 bytes in the
        # programs, on the wire and in the registry.
        add_compile_options(-finput-charset=UTF-8 -fexec-charset=CP1252)
        if(NIMB_WINDOWS)
            # Windows 7 API level; ANSI (A) entry points unless a call names W.
            add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN)
            add_link_options(-static)
        else()
            add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                                -fno-omit-frame-pointer)
            add_link_options(-fsanitize=address,undefined)
        endif()
    endif()
endmacro()

# nimb_library(name [PORTABLE] SOURCES ... [LIBS ...] [WINLIBS ...])
# A static library nimb_<name> of one component. PORTABLE components also
# build on the host; the others only for Windows. WINLIBS are Windows import
# libraries.
function(nimb_library name)
    cmake_parse_arguments(arg "PORTABLE" "" "SOURCES;LIBS;WINLIBS" ${ARGN})
    if(NOT arg_PORTABLE AND NOT NIMB_WINDOWS)
        return()
    endif()
    add_library(nimb_${name} STATIC ${arg_SOURCES})
    target_include_directories(nimb_${name} PUBLIC ${NIMB_ROOT}/library)
    target_link_libraries(nimb_${name} PUBLIC ${arg_LIBS})
    if(NIMB_WINDOWS)
        target_link_libraries(nimb_${name} PUBLIC ${arg_WINLIBS})
    endif()
endfunction()

# A crash under Wine does not always reach the test's exit code (Wine's
# debugger can end the program with 0); Wine's own report of it always comes.
set(nimb_wine_crash "wine: Unhandled")

# nimb_test(name [PORTABLE] SOURCES ... [LIBS ...] [LABELS ...] [LOCK ...] [TIMEOUT s])
# One GoogleTest program registered with CTest; under the Windows build CTest
# runs it through Wine. PORTABLE tests also build and run on the host.
# LOCK names resources (registry keys, services) that tests must not share at once.
function(nimb_test name)
    cmake_parse_arguments(arg "PORTABLE" "TIMEOUT" "SOURCES;LIBS;LABELS;LOCK" ${ARGN})
    if(NIMB_FUZZ OR (NOT arg_PORTABLE AND NOT NIMB_WINDOWS))
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77)
    if(NIMB_WINDOWS)
        set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${nimb_wine_crash}")
    endif()
    if(arg_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    if(arg_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${arg_LOCK}")
    endif()
endfunction()

# nimb_fuzz(name SOURCES ... LIBS ... CORPUS dir)
# A fuzz target (a file defining LLVMFuzzerTestOneInput). The host build links
# it with a replay driver and runs it over the checked-in corpus as a test;
# the fuzz build (make fuzz) links it with libFuzzer.
function(nimb_fuzz name)
    cmake_parse_arguments(arg "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NIMB_WINDOWS)
        return()
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    if(NIMB_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        target_sources(${name} PRIVATE ${NIMB_ROOT}/tests/support/FuzzReplay.cpp)
        add_test(NAME ${name} COMMAND ${name} ${arg_CORPUS})
        set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    endif()
endfunction()

# nimb_bench(name [PORTABLE] SOURCES ...)
# A benchmark program, built by the target `bench` (make bench) and not run by
# CTest. On the host it is built optimised and without sanitizers, so that its
# numbers mean something: it therefore compiles the library sources that it
# measures itself instead of linking the sanitized libraries.
function(nimb_bench name)
    cmake_parse_arguments(arg "PORTABLE" "" "SOURCES" ${ARGN})
    if(NIMB_FUZZ OR (NOT arg_PORTABLE AND NOT NIMB_WINDOWS))
        return()
    endif()
    add_executable(${name} EXCLUDE_FROM_ALL ${arg_SOURCES})
    target_include_directories(${name} PRIVATE ${NIMB_ROOT}/library)
    if(NOT NIMB_WINDOWS)
        get_target_property(options ${name} COMPILE_OPTIONS)
        list(FILTER options EXCLUDE REGEX "sanitize")
        set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${options};-O2" LINK_OPTIONS "")
    endif()
    add_dependencies(bench ${name})
endfunction()

# nimb_wine_test(name TARGET program [FILTER gtest-filter] [TIMEOUT s] RUNNERS command...)
# One CTest entry that runs a Windows test program under Wine through the
# given runners (netns-run, display-run, a world of the test's own), each
# ending in "--". Skipped (77) when a runner cannot make its world. The two
# functions below are its usual forms.
function(nimb_wine_test name)
    cmake_parse_arguments(arg "" "TARGET;FILTER;TIMEOUT" "RUNNERS" ${ARGN})
    if(NOT NIMB_WINDOWS OR NIMB_FUZZ)
        return()
    endif()
    set(filter)
    if(arg_FILTER)
        set(filter --gtest_filter=${arg_FILTER})
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 600)
    endif()
    add_test(NAME ${name}
             COMMAND ${arg_RUNNERS} ${NIMB_ROOT}/cmake/wine-run $<TARGET_FILE:${arg_TARGET}> ${filter})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77
                         FAIL_REGULAR_EXPRESSION "${nimb_wine_crash}")
endfunction()

# nimb_netns_test(name TARGET program [FILTER gtest-filter] [TIMEOUT s] [WORLD netns-run options...])
# One CTest entry that runs a Windows test program under Wine inside a network
# namespace of its own (tests/tools/netns-run), with a private copy of the
# Wine prefix and the world that the options describe. Skipped (77) where no
# namespace can be made.
function(nimb_netns_test name)
    cmake_parse_arguments(arg "" "" "WORLD" ${ARGN})
    nimb_wine_test(${name} ${arg_UNPARSED_ARGUMENTS} RUNNERS ${NIMB_ROOT}/tests/tools/netns-run ${arg_WORLD} --)
endfunction()

# nimb_display_test(name TARGET program [FILTER gtest-filter] [TIMEOUT s] [WORLD netns-run options...])
# One CTest entry that runs a Windows test program under Wine with its windows
# on a private X display (tests/tools/display-run: Xvfb, a private copy of the
# Wine prefix, a wineserver and desktop of its own). With WORLD it runs inside
# a network namespace of its own as nimb_netns_test does. Skipped (77) where
# Xvfb cannot start, or with WORLD where no namespace can be made.
function(nimb_display_test name)
    cmake_parse_arguments(arg "" "" "WORLD" ${ARGN})
    set(world)
    if(arg_WORLD)
        set(world ${NIMB_ROOT}/tests/tools/netns-run ${arg_WORLD} --)
    endif()
    nimb_wine_test(${name} ${arg_UNPARSED_ARGUMENTS} RUNNERS ${world} ${NIMB_ROOT}/tests/tools/display-run --)
endfunction()
