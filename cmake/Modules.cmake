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

# One GoogleTest executable per source folder, registered with ctest.
function(bma_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gmock GTest::gtest_main)
  if(T_LABELS)
    set(props LABELS "${T_LABELS}")
  endif()
  if(BMA_SANITIZE STREQUAL "thread")
    list(APPEND props ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
