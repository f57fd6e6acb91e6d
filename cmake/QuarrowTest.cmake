# quarrow_add_test(<name> SOURCES <files...> [FIXTURES postgres sshd keyring smtp link] [LABELS ...] [TIMEOUT s])
# Builds a QtTest executable against the library and runs it with the addresses that
# the named service fixtures published; with the link fixture, on the client side of the link.
function(quarrow_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;FIXTURES;LABELS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE quarrow_app quarrow_test_support Qt6::Test ${T_LIBS})
  set(side)
  if("link" IN_LIST T_FIXTURES)
    set(side ${QUARROW_LINK_SCRIPT} exec ${QUARROW_TEST_STATE})
  endif()
  add_test(NAME ${name}
           COMMAND ${QUARROW_TEST_RUNNER} ${QUARROW_TEST_STATE} ${side} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${QUARROW_LSAN_SUPP}:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()

# quarrow_add_locale_run(<test> <locale> [FUNCTIONS <test functions...>])
# Runs <test> (all of it, or the functions named) once more as <test>.<locale>, in that language:
# libraries and the system then write their messages in it. The locale is made when the system
# lacks it (tests/fixtures/with-locale.sh); the test reads the name from QUARROW_TEST_LOCALE.
function(quarrow_add_locale_run test locale)
  cmake_parse_arguments(L "" "" "FUNCTIONS" ${ARGN})
  set(name ${test}.${locale})
  add_test(NAME ${name}
           COMMAND ${QUARROW_TEST_RUNNER} ${QUARROW_TEST_STATE} ${QUARROW_TEST_LOCALE_RUNNER} ${locale}
                   ${QUARROW_TEST_STATE}/locales $<TARGET_FILE:${test}> ${L_FUNCTIONS})
  foreach(property TIMEOUT LABELS FIXTURES_REQUIRED ENVIRONMENT)
    get_test_property(${test} ${property} value)
    if(value)
      set_tests_properties(${name} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QUARROW_TEST_LOCALE=${locale}")
  # The two runs of one test share whatever the test names or starts (servers, files): one at a time.
  set_property(TEST ${test} ${name} APPEND PROPERTY RESOURCE_LOCK ${test})
endfunction()

# quarrow_add_bench(<name> SOURCES <files...>)
function(quarrow_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE quarrow_app Qt6::Test Qt6::Network ${B_LIBS})
  if(TARGET quarrow_test_support)
    target_link_libraries(${name} PRIVATE quarrow_test_support)
  endif()
endfunction()
