# BLAKE3 from the C sources Debian ships in librust-blake3-dev's crate folder (built here, never copied into the
# repository): the portable code, the x86-64 assembly for SSE2/SSE4.1/AVX2/AVX-512 and the runtime dispatch.
file(GLOB VUSK_BLAKE3_CANDIDATES /usr/share/cargo/registry/blake3-*/c/blake3.c)
if(NOT VUSK_BLAKE3_CANDIDATES)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/deps.sh)")
endif()
list(SORT VUSK_BLAKE3_CANDIDATES)
list(GET VUSK_BLAKE3_CANDIDATES -1 VUSK_BLAKE3_C)
get_filename_component(VUSK_BLAKE3_DIR ${VUSK_BLAKE3_C} DIRECTORY)

enable_language(ASM)
add_library(vusk_blake3 STATIC
  ${VUSK_BLAKE3_DIR}/blake3.c
  ${VUSK_BLAKE3_DIR}/blake3_dispatch.c
  ${VUSK_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(vusk_blake3 PRIVATE
    ${VUSK_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${VUSK_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${VUSK_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${VUSK_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  target_sources(vusk_blake3 PRIVATE ${VUSK_BLAKE3_DIR}/blake3_neon.c)
  target_compile_definitions(vusk_blake3 PRIVATE BLAKE3_USE_NEON=1)
else()
  target_compile_definitions(vusk_blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
# Third-party code: built as shipped, without our warnings.
set_target_properties(vusk_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_options(vusk_blake3 PRIVATE -w)
target_include_directories(vusk_blake3 SYSTEM PUBLIC ${VUSK_BLAKE3_DIR})
