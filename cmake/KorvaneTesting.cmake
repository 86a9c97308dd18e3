# korvane_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [THREADS])
# One executable per suite, registered with CTest and run on Qt's offscreen platform.
# THREADS marks a suite whose code (or the programs it starts) runs threads: it carries the CTest
# label "threads" and is built by korvane_thread_tests, the ThreadSanitizer tree's one target.
set(KORVANE_TEST_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/tests/sanitizers")
# Each sanitized process writes any ThreadSanitizer report here (tsan.<pid>); scripts/test
# fails when one is left, whichever child process wrote it and whatever its exit status.
set(KORVANE_TSAN_REPORT_DIR "${CMAKE_BINARY_DIR}/tsan-reports")
add_custom_target(korvane_thread_tests)

function(korvane_add_test)
  cmake_parse_arguments(T "THREADS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${KORVANE_TIMEOUT_SCALE}")
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test korvane_options ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    KORVANE_BIN_DIR="${KORVANE_BIN_DIR}"
    KORVANE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests"
    KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env
    "KORVANE_LOCK_DIR=${CMAKE_BINARY_DIR}/tests/locks/${T_NAME}"
    "QT_QPA_PLATFORM=offscreen"
    "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/tests/xdg-runtime"
    "KORVANE_TIMEOUT_SCALE=${KORVANE_TIMEOUT_SCALE}"
    "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${KORVANE_TEST_SUPPRESSIONS}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    # die_after_fork=0: the tool and phonesim are started from processes that run threads.
    # ignore_noninstrumented_modules=1: Qt starts a child with clone(CLONE_VM|CLONE_VFORK), and
    # the child's libc calls from Qt's code would otherwise run the race detector on the parent
    # thread's own state, after which it forgets what that thread did before (a join then
    # still reads as a race). Qt's own locking is invisible to it either way.
    "TSAN_OPTIONS=suppressions=${KORVANE_TEST_SUPPRESSIONS}/tsan.supp:die_after_fork=0:ignore_noninstrumented_modules=1:second_deadlock_stack=1:history_size=4:log_path=${KORVANE_TSAN_REPORT_DIR}/tsan")
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_THREADS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS threads)
    add_dependencies(korvane_thread_tests ${T_NAME})
  endif()
endfunction()

file(MAKE_DIRECTORY "${KORVANE_TSAN_REPORT_DIR}")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/tests/xdg-runtime")
# Each suite locks its runs in a folder of its own, so suites run at once never refuse each
# other's runs (and never touch the machine's own lock folder).
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/tests/locks")
file(CHMOD "${CMAKE_BINARY_DIR}/tests/xdg-runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
