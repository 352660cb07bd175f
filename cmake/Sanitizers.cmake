# VORN_SANITIZE selects an instrumented build for the whole tree:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer, any report is fatal
#   thread   ThreadSanitizer; a -Wtsan warning fails the build
set(VORN_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE VORN_SANITIZE PROPERTY STRINGS "" address thread)

if(VORN_SANITIZE STREQUAL "address")
    set(vorn_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VORN_SANITIZE STREQUAL "thread")
    set(vorn_sanitizer_flags -fsanitize=thread)
    # ThreadSanitizer does not model stand-alone fences, so ordering built on one goes
    # unchecked; GCC says so with -Wtsan, which here stops the build. Asio's fenced blocks are
    # such fences around its handler calls, left out of this build: ThreadSanitizer could not
    # see them anyway, the program runs its one io_context on one thread, and Asio hands work
    # between threads under its scheduler's mutex, which ThreadSanitizer does see.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Werror=tsan)
    endif()
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
elseif(NOT VORN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VORN_SANITIZE must be empty, address or thread, not '${VORN_SANITIZE}'")
endif()

if(vorn_sanitizer_flags)
    add_compile_options(${vorn_sanitizer_flags} -fno-omit-frame-pointer)
    add_link_options(${vorn_sanitizer_flags})
endif()
