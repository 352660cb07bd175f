# VORN_SANITIZE selects an instrumented build for the whole tree:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer, any report is fatal
#   thread   ThreadSanitizer
set(VORN_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE VORN_SANITIZE PROPERTY STRINGS "" address thread)

if(VORN_SANITIZE STREQUAL "address")
    set(vorn_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VORN_SANITIZE STREQUAL "thread")
    set(vorn_sanitizer_flags -fsanitize=thread)
elseif(NOT VORN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VORN_SANITIZE must be empty, address or thread, not '${VORN_SANITIZE}'")
endif()

if(vorn_sanitizer_flags)
    add_compile_options(${vorn_sanitizer_flags} -fno-omit-frame-pointer)
    add_link_options(${vorn_sanitizer_flags})
endif()
