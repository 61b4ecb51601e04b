# Libraries come from Debian packages (see scripts/install-deps.sh). The
# program links statically, so the static archives are used directly.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)

find_path(RE2_INCLUDE_DIR re2/re2.h REQUIRED)
find_library(RE2_STATIC_LIB NAMES libre2.a REQUIRED)
add_library(drovan_re2 STATIC IMPORTED GLOBAL)
set_target_properties(drovan_re2 PROPERTIES
  IMPORTED_LOCATION "${RE2_STATIC_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${RE2_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES Threads::Threads)

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_library(UTF8PROC_STATIC_LIB NAMES libutf8proc.a REQUIRED)
add_library(drovan_utf8proc STATIC IMPORTED GLOBAL)
set_target_properties(drovan_utf8proc PROPERTIES
  IMPORTED_LOCATION "${UTF8PROC_STATIC_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${UTF8PROC_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

# GMP for the exact constant arithmetic of the Go interpreter.
find_path(GMP_INCLUDE_DIR gmpxx.h REQUIRED)
find_library(GMP_STATIC_LIB NAMES libgmp.a REQUIRED)
find_library(GMPXX_STATIC_LIB NAMES libgmpxx.a REQUIRED)
add_library(drovan_gmp STATIC IMPORTED GLOBAL)
set_target_properties(drovan_gmp PROPERTIES
  IMPORTED_LOCATION "${GMPXX_STATIC_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${GMP_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${GMP_STATIC_LIB}")

if(DROVAN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(DROVAN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
