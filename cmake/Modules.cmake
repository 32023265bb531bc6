# One library per source folder; includes are written from the repository root
# ("platform/dispatch/MainQueue.h").
#
# The layers that hold process-wide state (the main queue, the notification centre, the defaults
# and credential stores, the service configuration, the HTTP client, the named-image cache, the
# first responder and the key window) are built as shared libraries. KeloComponents is a shared library that the app loads: were these layers static,
# the framework and the app would each carry a copy of every singleton, and the framework's
# main-queue work would wait on a queue the app never runs. Every other module stays static and
# must not be linked into KeloComponents (components/CMakeLists.txt checks this).
set(BMA_SHARED_MODULES dispatch foundation net services graphics ui)

function(bma_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(name IN_LIST BMA_SHARED_MODULES)
    add_library(${name} SHARED ${M_SOURCES})
    # "libdispatch.so" and the like are taken by system libraries.
    set_target_properties(${name} PROPERTIES OUTPUT_NAME bma_${name})
  else()
    add_library(${name} STATIC ${M_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
endfunction()

# Sets `out` to the file the dynamic linker loads for `library` (a development link such as
# .../libcurl.so): the file named by its SONAME in the same folder, whose ABI the headers describe.
# For a layer that loads the library on first use (foundation::LoadedLibrary) instead of linking it.
function(bma_runtime_library_path out library)
  get_filename_component(real "${library}" REALPATH)
  get_filename_component(folder "${real}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dump}")
  if(failed OR NOT CMAKE_MATCH_1 OR NOT EXISTS "${folder}/${CMAKE_MATCH_1}")
    message(FATAL_ERROR "${library}: no file named by its SONAME to load at run time")
  endif()
  set(${out} "${folder}/${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Stops the configuration unless every one of the layers after `user` is a shared library. `user`
# (KeloComponents, the web engine module) is loaded beside the program: a static layer linked into
# it would be a second copy of that layer, with singletons of its own.
function(bma_require_shared_layers user)
  foreach(layer ${ARGN})
    get_target_property(layer_type ${layer} TYPE)
    if(NOT layer_type STREQUAL "SHARED_LIBRARY")
      message(FATAL_ERROR "${user} links '${layer}', which must be a shared library (BMA_SHARED_MODULES)")
    endif()
  endforeach()
endfunction()

# The environment of every test (and of the programs it starts, which inherit it).
#
# No session bus: with none named, libdbus autolaunches one for the accessibility bridge and the
# desktop services (a fork that deadlocks under ASan, and daemons left behind otherwise). An
# address that cannot connect makes them give up at once; the D-Bus tests start private buses and
# name them. The sanitizers read their suppression files, which say why each entry is there.
# `web_engine`: the test's processes load Qt WebEngine, whose Chromium deletes an object with a
# size other than the one it was made with inside ~QWebEnginePage (not ours to mend); ASan's check
# for that is turned off there only. Leak checking is off there too: Chromium keeps objects until
# exit, and the blocks they hold are reported as indirect leaks whose allocation stacks the fast
# unwinder cuts to one frame in a library built without frame pointers, so no suppression can name
# them (exact unwinding makes these tests too slow to run). The other checks stay on; our code's
# leaks are checked by the tests that do not load the engine.
# `intercept_tls_get_addr=0`: GCC 12's sanitizer runtime takes a thread's dynamic TLS block for one
# with an old glibc's header whenever the block happens to start at that header's size past a page
# boundary, reads a made-up range from before it, and its leak check then dies scanning that range
# ("Tracer caught signal 11", a fatal error after a test that passed). Without the interception the
# leak check still scans every thread's stack, static TLS and registers.
function(bma_test_environment out web_engine)
  set(env "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bma-tests-have-no-session-bus"
          "NO_AT_BRIDGE=1" "QT_ACCESSIBILITY=0")
  if(BMA_SANITIZE STREQUAL "address")
    if(web_engine)
      set(asan "detect_leaks=0:new_delete_type_mismatch=0:intercept_tls_get_addr=0")
    else()
      set(asan "detect_leaks=1:intercept_tls_get_addr=0")
    endif()
    list(APPEND env "ASAN_OPTIONS=${asan}"
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
         "UBSAN_OPTIONS=print_stacktrace=1")
  elseif(BMA_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# How long ctest lets one test against real programs and peers (label "peers") run, in place of
# the 300 s `make test` gives every other test: a run clicked through the whole program, converting
# a video on the way, takes minutes on a busy machine. It only bounds a hang; the tests' own waits
# end as soon as their events come.
set(BMA_PEER_TEST_TIMEOUT 600)

# One GoogleTest executable per source folder, registered with ctest. WEB_ENGINE: see
# bma_test_environment.
function(bma_test name)
  cmake_parse_arguments(T "WEB_ENGINE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gmock GTest::gtest_main)
  if(T_LABELS)
    set(props LABELS "${T_LABELS}")
  endif()
  if("peers" IN_LIST T_LABELS)
    list(APPEND props TIMEOUT ${BMA_PEER_TEST_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES ${props})
  # gtest_discover_tests splits a list-valued property; the tests it found get the environment
  # from a script that ctest reads after the list.
  bma_test_environment(env "${T_WEB_ENGINE}")
  # A sanitizer's report fails its test wherever it comes: one printed by another thread while the
  # process exits may not reach the exit status (the main thread's exit ends the process first).
  set(reports "")
  if(NOT BMA_SANITIZE STREQUAL "")
    set(reports " FAIL_REGULAR_EXPRESSION \"ERROR: AddressSanitizer;ERROR: LeakSanitizer;: runtime error: ;WARNING: ThreadSanitizer\"")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(GENERATE OUTPUT ${script} CONTENT
       "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${env}\"${reports})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
