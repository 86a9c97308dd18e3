# korvane_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# One executable per suite, registered with CTest and run on Qt's offscreen platform.
set(KORVANE_TEST_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/tests/sanitizers")

function(korvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test korvane_options ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    KORVANE_BIN_DIR="${KORVANE_BIN_DIR}"
    KORVANE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests"
    KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KORVANE_SANITIZED=$<BOOL:${KORVANE_SANITIZE}>)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KORVANE_LOCK_DIR=${CMAKE_BINARY_DIR}/tests/locks/${T_NAME};QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/tests/xdg-runtime;ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1;LSAN_OPTIONS=suppressions=${KORVANE_TEST_SUPPRESSIONS}/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()

file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/tests/xdg-runtime")
# Each suite locks its runs in a folder of its own, so suites run at once never refuse each
# other's runs (and never touch the machine's own lock folder).
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/tests/locks")
file(CHMOD "${CMAKE_BINARY_DIR}/tests/xdg-runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
