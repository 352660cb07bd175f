# The libFuzzer build (VORN_BUILD_FUZZ, configured by the fuzz preset): every object, the
# program's and the library's included, carries the fuzzer's coverage hooks and AddressSanitizer
# with UndefinedBehaviorSanitizer; only the targets link libFuzzer's main. Offers
# vorn_fuzz_target() and the target `fuzzers`, which builds them all.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "libFuzzer needs clang: configure with `cmake --preset fuzz`")
endif()
if(VORN_BUILD_TESTS OR VORN_BUILD_BENCH OR NOT VORN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "the fuzz build instruments every object: configure it without the tests, "
                        "the benchmarks and VORN_SANITIZE (`cmake --preset fuzz` does)")
endif()

# libstdc++ 12 only declares std::expected when __cpp_concepts >= 202002L, because the type
# relies on conditionally trivial special members. clang 16 implements those but still
# announces the older concepts level, so without this the library's own code does not compile.
# Announcing the level it really supports is safe for this compiler; the warning about
# redefining a built-in macro is then expected.
add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)

set(vorn_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-fsanitize=fuzzer-no-link ${vorn_fuzz_sanitizers} -fno-omit-frame-pointer)
add_link_options(${vorn_fuzz_sanitizers})

add_custom_target(fuzzers)

# vorn_fuzz_target(<name> <sources>...): an executable <name>_fuzzer whose seed corpus is
# fuzz/corpus/<name>/ and whose dictionary, if any, is fuzz/dict/<name>.dict.
function(vorn_fuzz_target name)
    add_executable(${name}_fuzzer ${ARGN})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name}_fuzzer)
endfunction()
