# The libFuzzer targets of the readers of outside input. Included from
# tools/CMakeLists.txt (root build with -DKORVANE_FUZZ=ON) and from
# tools/fuzz/CMakeLists.txt (the small stand-alone build of scripts/run-fuzz.sh).
# KORVANE_ROOT must name the source root.
#
# Each target is built from the reader's own sources only (none of them needs the
# application, its runtime or its window), and links only the libraries those need.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (libFuzzer): configure with CXX=clang++")
endif()
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81.0 CONFIG REQUIRED COMPONENTS url)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVANE_FUZZ_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# korvane_fuzz_target(<executable> SOURCES <files under the root>... [LIBS <targets>...])
function(korvane_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  list(TRANSFORM arg_SOURCES PREPEND ${KORVANE_ROOT}/)
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${KORVANE_ROOT}/src)
  target_compile_definitions(${name} PRIVATE SPDLOG_FMT_EXTERNAL)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json ${arg_LIBS})
  target_compile_options(${name} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    # clang 14 with libstdc++ 12 has no std::expected; this fills in (a no-op where it exists)
    -include ${KORVANE_ROOT}/tools/fuzz/expected_compat.hpp)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# The control-channel message reader.
korvane_fuzz_target(korvane-fuzz-message-reader SOURCES
  tools/fuzz/fuzz_message_reader.cpp
  src/messages/strict_json.cpp
  src/messages/message_reader.cpp
  src/messages/token_mask.cpp
  src/messages/message_types.cpp)

# The single-instance hand-over message.
korvane_fuzz_target(korvane-fuzz-handover SOURCES
  tools/fuzz/fuzz_handover.cpp
  src/framework/single_instance.cpp
  src/framework/nesting.cpp
  src/framework/signal_stack.cpp)

# The minisign public key and signature texts.
korvane_fuzz_target(korvane-fuzz-minisign SOURCES
  tools/fuzz/fuzz_minisign.cpp
  src/updater/minisign.cpp
  LIBS OpenSSL::Crypto)

# The release manifest (and the signature text it carries).
korvane_fuzz_target(korvane-fuzz-manifest SOURCES
  tools/fuzz/fuzz_manifest.cpp
  src/updater/update_release.cpp
  src/updater/minisign.cpp
  LIBS OpenSSL::Crypto)

# The store file reader.
korvane_fuzz_target(korvane-fuzz-store SOURCES
  tools/fuzz/fuzz_store.cpp
  src/framework/store_file.cpp
  src/framework/nesting.cpp)

# The profile metadata reader.
korvane_fuzz_target(korvane-fuzz-profile-metadata SOURCES
  tools/fuzz/fuzz_profile_metadata.cpp
  src/browser/profile_metadata.cpp
  src/messages/strict_json.cpp)

# The DevTools client's reading of the browser's JSON.
korvane_fuzz_target(korvane-fuzz-cdp SOURCES
  tools/fuzz/fuzz_cdp.cpp
  src/browser/cdp_messages.cpp)

# The deep-link URL reading.
korvane_fuzz_target(korvane-fuzz-deep-link SOURCES
  tools/fuzz/fuzz_deep_link.cpp
  src/shell/deep_link_urls.cpp
  tools/fuzz/boost_url_src.cpp
  LIBS Boost::headers)

# The download's ZIP extraction (libarchive).
korvane_fuzz_target(korvane-fuzz-zip SOURCES
  tools/fuzz/fuzz_zip.cpp
  src/browser/archive_extract.cpp
  src/browser/files.cpp
  src/framework/log.cpp
  src/framework/signal_stack.cpp
  src/common/text.cpp
  LIBS PkgConfig::KORVANE_FUZZ_ARCHIVE spdlog::spdlog fmt::fmt)
