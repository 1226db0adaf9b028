# The libFuzzer target of the control-channel message reader. Included from
# tools/CMakeLists.txt (root build with -DKORVANE_FUZZ=ON) and from
# tools/fuzz/CMakeLists.txt (the small stand-alone build of scripts/run-fuzz.sh).
# KORVANE_ROOT must name the source root.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz target needs clang (libFuzzer): configure with CXX=clang++")
endif()
find_package(nlohmann_json 3.11 REQUIRED)

# Only the message model's own sources: it needs nothing else of the agent.
add_executable(korvane-fuzz-message-reader
  ${KORVANE_ROOT}/tools/fuzz_message_reader.cpp
  ${KORVANE_ROOT}/src/websocket/strict_json.cpp
  ${KORVANE_ROOT}/src/websocket/message_reader.cpp
  ${KORVANE_ROOT}/src/websocket/token_mask.cpp
  ${KORVANE_ROOT}/src/websocket/message_types.cpp)
target_include_directories(korvane-fuzz-message-reader PRIVATE ${KORVANE_ROOT}/src)
target_link_libraries(korvane-fuzz-message-reader PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(korvane-fuzz-message-reader PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  # clang 14 with libstdc++ 12 has no std::expected; this fills in (a no-op where it exists)
  -include ${KORVANE_ROOT}/tools/fuzz/expected_compat.hpp)
target_link_options(korvane-fuzz-message-reader PRIVATE -fsanitize=fuzzer,address,undefined)
