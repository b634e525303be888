# libFuzzer targets for the parsers of outside input (addresses, codecs, times, messages, ...).
#
# A parser gets its target beside its code, with one call:
#
#   hc_add_fuzz_target(hc_fuzz_<name> SOURCE Fuzz/<Name>.cpp LIBS <libraries it needs>
#                      [DICT Fuzz/<Name>.dict])
#
# The source defines LLVMFuzzerTestOneInput and asserts with HcFuzzCheck (HcFuzzCheck.h); the
# seed corpus is the folder Fuzz/<Name>/ beside it (a few small files); a dictionary of the
# input's words may go with it. scripts/fuzz.sh configures a clang build folder with -DHC_FUZZ=ON,
# builds every target and runs each for a short fixed number of runs; .ci/run calls it. Without
# HC_FUZZ the call does nothing.
option(HC_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(HC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HC_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Whatever a target links is instrumented for coverage and checked by the sanitizers.
  # Pointer overflow reports can be suppressed (cmake/HcFuzzUbsan.supp, which scripts/fuzz.sh
  # names): UBSAN_OPTIONS halts on every other one.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fsanitize-recover=pointer-overflow -fno-omit-frame-pointer)
  add_custom_target(hc_fuzz_targets)
endif()

function(hc_add_fuzz_target name)
  if(NOT HC_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SOURCE;DICT" "LIBS" ${ARGN})
  get_filename_component(source ${F_SOURCE} ABSOLUTE)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  set(corpus ${folder}/${stem})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "${name}: no seed corpus folder ${corpus}")
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # HcFuzzCheck.h: a failed check stops the run and keeps the input.
  hc_use_headers(${name} PRIVATE hc_platform_common)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  add_dependencies(hc_fuzz_targets ${name})
  set(run "$<TARGET_FILE:${name}> ${corpus}")
  if(F_DICT)
    get_filename_component(dictionary ${F_DICT} ABSOLUTE)
    string(APPEND run " ${dictionary}")
  endif()
  set_property(GLOBAL APPEND PROPERTY HC_FUZZ_RUNS "${run}")
endfunction()

# fuzz-targets.txt in the build folder: one line per target, its binary, its seed corpus and its
# dictionary when it has one.
function(hc_write_fuzz_manifest)
  get_property(runs GLOBAL PROPERTY HC_FUZZ_RUNS)
  list(JOIN runs "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}\n")
endfunction()

if(HC_FUZZ)
  cmake_language(DEFER CALL hc_write_fuzz_manifest)
endif()
