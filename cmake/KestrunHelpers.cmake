# kestrun_layer(NAME kestrun_core DEPS ...): a static library of every source
# below the calling folder. Globbing keeps parallel work on one layer from
# colliding in its CMakeLists.
function(kestrun_layer)
    cmake_parse_arguments(L "" "NAME" "DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(srcs)
        add_library(${L_NAME} STATIC ${srcs})
        set(scope PUBLIC)
    else()
        add_library(${L_NAME} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${L_NAME} ${scope} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${L_NAME} ${scope} ${L_DEPS})
endfunction()

# kestrun_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): one Qt
# Test executable registered with CTest. Each test gets its own empty data
# folder and the offscreen platform.
function(kestrun_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    kestrun_test_command(${name} command)
    add_test(NAME ${name} COMMAND ${command})
    set(datadir "${CMAKE_BINARY_DIR}/testdata/${name}")
    # Pictures a page fetches by itself go to a closed loopback port, never
    # to the real site, unless a test points them elsewhere.
    # KESTRUN_LOOPBACK_ONLY makes the program refuse every ping, SSH and HTTP
    # destination outside 127.0.0.0/8 and ::1, so a made-up address in a
    # test's store fails the test instead of reaching the network.
    set(offline "KESTRUN_CHAT_GROUP_IMAGE_URL=http://127.0.0.1:9/chat_group.png;KESTRUN_LOOPBACK_ONLY=1")
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRUN_DATA_DIR=${datadir};KESTRUN_SOURCE_DIR=${CMAKE_SOURCE_DIR};${offline}"
        LABELS "${T_LABELS}")
    if(T_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
    # Widget tests also run on a real X server (Xvfb, xcb platform), where
    # focus, stacking and input delivery behave as on a user's desktop.
    if("gui" IN_LIST T_LABELS)
        add_test(NAME ${name}_xcb
            COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run_under_xvfb.sh $<TARGET_FILE:${name}>)
        set_tests_properties(${name}_xcb PROPERTIES
            ENVIRONMENT "KESTRUN_DATA_DIR=${datadir}_xcb;KESTRUN_SOURCE_DIR=${CMAKE_SOURCE_DIR};${offline}"
            LABELS "${T_LABELS};xcb")
        if(T_TIMEOUT)
            set_tests_properties(${name}_xcb PROPERTIES TIMEOUT ${T_TIMEOUT})
        endif()
    endif()
endfunction()

# Adds every subfolder of the calling folder (two levels deep) that has a
# CMakeLists.txt, so areas can be added without editing a shared file.
function(kestrun_add_subfolders)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS LIST_DIRECTORIES false
        ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(l ${lists})
        get_filename_component(d ${l} DIRECTORY)
        file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${d})
        string(REGEX MATCHALL "/" slashes "${rel}")
        list(LENGTH slashes depth)
        if(depth LESS 2)
            add_subdirectory(${d})
        endif()
    endforeach()
endfunction()

# kestrun_enable_sanitizers(): every target below is built and linked with
# AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer.
# Undefined behaviour aborts instead of printing and going on, so a test that
# meets it fails. Frame pointers keep the reported stacks whole.
function(kestrun_enable_sanitizers)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_compile_options(${flags})
    add_link_options(-fsanitize=address,undefined)
    message(STATUS "Kestrun: building with AddressSanitizer and UndefinedBehaviorSanitizer")
endfunction()

# Test functions left out of the sanitizer run, as "test:function". Each entry
# names its reason; remove it once the cause is fixed.
#  - test_ssh_channels:execRunsConcurrentlyBesideStreamingShell asserts a wall-
#    clock bound (six 1 s commands within 4 s beside a flooding shell) that the
#    sanitizers' slowdown breaks; it finds no memory fault.
set(KESTRUN_SANITIZE_SKIP
    "test_ssh_channels:execRunsConcurrentlyBesideStreamingShell")

# The command line of test `name` into `out`: the program itself, or in a
# sanitizer build tests/sanitizers/run_except.sh without the functions listed
# for it in KESTRUN_SANITIZE_SKIP.
function(kestrun_test_command name out)
    set(skipped)
    if(KESTRUN_SANITIZE)
        foreach(entry ${KESTRUN_SANITIZE_SKIP})
            if(entry MATCHES "^${name}:(.+)$")
                list(APPEND skipped ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endif()
    if(skipped)
        set(${out} ${CMAKE_SOURCE_DIR}/tests/sanitizers/run_except.sh $<TARGET_FILE:${name}>
            ${skipped} PARENT_SCOPE)
    else()
        set(${out} ${name} PARENT_SCOPE)
    endif()
endfunction()

# A fuzz target built by clang at test time (the main build uses g++) from its
# own sources plus QtCore, through the calling folder's run_fuzz.sh. Without
# clang the test fails loudly rather than skipping: CI installs it
# (scripts/packages/test-ssh.txt).
function(kestrun_add_fuzz_test name)
    cmake_parse_arguments(F "" "" "LABELS" ${ARGN})
    find_program(KESTRUN_CLANGXX clang++)
    if(KESTRUN_CLANGXX)
        add_test(NAME ${name}
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_fuzz.sh
                ${CMAKE_SOURCE_DIR}
                ${CMAKE_CURRENT_BINARY_DIR}/work
                "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>"
                $<TARGET_FILE:Qt6::Core>)
        set_tests_properties(${name} PROPERTIES LABELS "fuzz;${F_LABELS}" TIMEOUT 240)
    else()
        add_test(NAME ${name}
            COMMAND ${CMAKE_COMMAND} -E echo "clang++ not found: install clang and libclang-rt-14-dev")
        set_tests_properties(${name} PROPERTIES LABELS "fuzz;${F_LABELS}"
            PASS_REGULAR_EXPRESSION "^$")
    endif()
endfunction()
