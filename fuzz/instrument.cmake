# Fuzz builds: everything compiled with clang's coverage hooks for libFuzzer
# and with AddressSanitizer and UndefinedBehaviorSanitizer; any sanitizer
# report ends the run, so the fuzzer keeps the input that caused it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "HALVIO_FUZZ needs clang (CC=clang CXX=clang++); scripts/fuzz sets it.")
endif()
set(HALVIO_FUZZ_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${HALVIO_FUZZ_SANITIZERS} -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=${HALVIO_FUZZ_SANITIZERS})
# The cloud target builds the back end's sources with the back end's own
# libraries, which it names as imported targets found in cloud/: visible
# everywhere, so that fuzz/ can link them too.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
