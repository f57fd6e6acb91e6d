# Fuzz targets. libFuzzer needs clang, and the project builds with g++: so the test build
# configures a second copy of the project with clang in <build>/fuzz (QUARROW_FUZZ=ON), where
# the library layers a target names are built with coverage instrumentation and ASan+UBSan,
# and CTest runs each target for a bounded time on its seed corpus under tests/fuzz/corpus.
#
# A target is one line in tests/fuzz/CMakeLists.txt:
#   quarrow_add_fuzz_target(<name> SOURCES <files...> LAYERS <object libraries of the library>)
# with its seeds in tests/fuzz/corpus/<name>/ and, optionally, tests/fuzz/<name>.dict.
option(QUARROW_FUZZ "This is the clang build of the fuzz targets" OFF)
# The sanitizer build is the one `make test` runs; others (release, benchmarks) skip the second build.
option(QUARROW_BUILD_FUZZ "Build the fuzz targets with clang and run them in the tests" ${QUARROW_SANITIZE})
set(QUARROW_FUZZ_SECONDS 60 CACHE STRING "How long the tests run each fuzz target")

if(QUARROW_FUZZ)
  # -fsanitize=function mis-compiles coroutines in clang 14 ("Cannot represent a difference
  # across sections").
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(quarrow_fuzz_targets)
endif()

function(quarrow_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LAYERS" ${ARGN})
  set(seeds ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(QUARROW_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LAYERS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(quarrow_fuzz_targets ${name})
  elseif(TARGET quarrow_fuzz_build)
    set(dict ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}.dict)
    if(NOT EXISTS ${dict})
      set(dict "")
    endif()
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/fuzz/run-fuzz.sh ${QUARROW_FUZZ_BINARY_DIR}/tests/fuzz/${name}
                     ${seeds} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${QUARROW_FUZZ_SECONDS} "${dict}")
    math(EXPR limit "${QUARROW_FUZZ_SECONDS} + 240")
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${limit}
      LABELS fuzz
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*=false;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endfunction()
