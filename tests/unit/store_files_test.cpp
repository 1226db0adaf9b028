// Store files as the store writes and reads them: values nesting up to the limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "framework/app.hpp"
#include "framework/nesting.hpp"
#include "framework/store_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::json;

// `levels` arrays inside each other around `inner`.
json nested_arrays(int levels, json inner = 1) {
  json v = std::move(inner);
  for (int i = 0; i < levels; ++i) v = json::array({std::move(v)});
  return v;
}

json nested_objects(int levels) {
  json v = 1;
  for (int i = 0; i < levels; ++i) v = json{{"a", std::move(v)}};
  return v;
}

// A value's file holds it whole, and is no more than a small multiple of its compact JSON
// however deep the value nests (indentation that grew with the depth would make a file
// of the square of it); a value one level deeper than the limit is not read back.
TEST(StoreText, ValuesUpToTheNestingLimitSaveInProportion) {
  json wide = json::array();
  for (int i = 0; i < 2000; ++i) wide.push_back(i % 10);
  struct Case {
    const char* name;
    json value;
  };
  const Case cases[] = {
      {"settings as the interface keeps them",
       {{"theme", "dark"}, {"notificationsOS", true}, {"defaultTestDepth", 2}, {"tags", {"a", "b"}}}},
      {"arrays nested to the limit", nested_arrays(fw::kMaxValueNesting)},
      {"objects nested to the limit", nested_objects(fw::kMaxValueNesting)},
      {"a long array at the limit", nested_arrays(fw::kMaxValueNesting - 1, wide)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json values = {{"small", 1}, {"k", c.value}};
    const std::string text = fw::write_store_text(values);
    const auto back = fw::read_store_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, values);
    const std::string compact = values.dump();
    EXPECT_LE(text.size(), 20 * compact.size()) << compact.size() << " bytes of values wrote a file of " << text.size();
  }
  // Files as the interface's values make them are indented as they always were.
  const json shallow = {{"settings", cases[0].value}};
  EXPECT_EQ(fw::write_store_text(shallow), shallow.dump(2));

  const json deeper = {{"k", nested_arrays(fw::kMaxValueNesting + 1)}};
  EXPECT_FALSE(fw::read_store_text(deeper.dump()));
}

}  // namespace
