# qk_own_account_home(<test>)
# The account's home in which a test program's instance lock and window sockets live, of its own for each test so
# that tests run side by side (ctest -j) never meet and never touch the real home. A fixture's TempHome gives each
# test a private one besides.
function(qk_own_account_home test)
  set(home ${CMAKE_BINARY_DIR}/test-accounts/${test})
  file(MAKE_DIRECTORY ${home})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "QK_ACCOUNT_HOME=set:${home}")
endfunction()

# qk_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# One QtTest executable per unit, run by ctest offscreen with a private HOME.
function(qk_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test qk_testsupport ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QK_TEST_BIN_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;QT_NO_GLIB=1"
    TIMEOUT 300)
  qk_own_account_home(${name})
endfunction()

# Every Test*.cpp of a folder becomes its own test program.
function(qk_add_tests_in_dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Test*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    qk_add_test(${name} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()

# Window tests: every Test*.cpp of a folder, each reading the numbered probe texts beside it and free to start the
# real program.
function(qk_add_window_tests_in_dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  qk_add_tests_in_dir(LIBS ${T_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Test*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    target_compile_definitions(${name} PRIVATE QK_BIN_DIR="${QK_BIN_DIR}")
    add_dependencies(${name} language_probes language_libs QuillmereKavra)
  endforeach()
endfunction()
