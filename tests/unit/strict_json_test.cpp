// The strict reader as the agent's own files use it (read_text): every error
// carries the position where the reader stopped.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "messages/strict_json.hpp"

namespace sj = korvane::strict_json;

namespace filerecords {

// Holds the four strings that read_text fills. The reader finds them through the record_spec
// overload below, which takes a std::type_identity tag.
struct ChromeInfo {
  std::string platform;
  std::string buildId;
  std::string executablePath;
  std::string downloadedAt;
};

// Picked by its std::type_identity<ChromeInfo> tag. The function-local static builds the spec on
// the first call only, and every later read shares it.
const sj::RecordSpec<ChromeInfo>& record_spec(std::type_identity<ChromeInfo>) {
  // The name and the count 4 appear in the reader's errors ("expected struct ChromeMetadata with 4
  // elements"). The order of the required() calls fixes the order of the array form:
  // ["p","b","/x","t"] fills platform, buildId, executablePath, downloadedAt.
  static const auto spec = sj::RecordSpec<ChromeInfo>("struct ChromeMetadata", 4)
                               .required("platform", &ChromeInfo::platform)
                               .required("buildId", &ChromeInfo::buildId)
                               .required("executablePath", &ChromeInfo::executablePath)
                               .required("downloadedAt", &ChromeInfo::downloadedAt);
  return spec;
}

struct Profile {
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used;
};

// Optional fields may be null or left out in the object form. The array form still needs all four
// elements, so ["n",null,1] fails with "invalid length 3".
const sj::RecordSpec<Profile>& record_spec(std::type_identity<Profile>) {
  static const auto spec = sj::RecordSpec<Profile>("struct ProfileMetadata", 4)
                               .required("name", &Profile::name)
                               .optional("description", &Profile::description)
                               .required("created_at", &Profile::created_at)
                               .optional("last_used", &Profile::last_used);
  return spec;
}

}  // namespace filerecords

namespace {

// Flattens a read into one comparable string: the fields joined by '|', or the reader's message
// after "error: ".
std::string chrome(std::string_view text) {
  auto r = sj::read_text<filerecords::ChromeInfo>(text);
  if (!r) return "error: " + r.error();
  return r->platform + "|" + r->buildId + "|" + r->executablePath + "|" + r->downloadedAt;
}

std::string profile(std::string_view text) {
  auto r = sj::read_text<filerecords::Profile>(text);
  if (!r) return "error: " + r.error();
  return r->name + "|" + r->description.value_or("<none>") + "|" + std::to_string(r->created_at) + "|" +
         (r->last_used ? std::to_string(*r->last_used) : "<none>");
}

}  // namespace

TEST(FileRecordReader, ChromeInfo) {
  // Scalar errors point at the last byte of the value. In {"platform":null}, null takes bytes 13
  // to 16, so the column is 16. A sequence is refused at column 12, the colon, before the '[' is
  // entered. A fifth array element is "trailing characters" at its opening quote, column 18.
  // Nesting stops at the 128th bracket, before any ']' is reached.
  const std::vector<std::pair<std::string, std::string>> table{
      {R"({"platform":"linux64","buildId":"142.0.7444.59","executablePath":"/x/chrome","downloadedAt":"t"})",
       "linux64|142.0.7444.59|/x/chrome|t"},
      // any order, extra keys and surrounding white space
      {"\n {\"downloadedAt\":\"t\",\"extra\":[1,{}],\"executablePath\":\"/x\",\"buildId\":\"b\",\"platform\":\"p\"}\n",
       "p|b|/x|t"},
      {R"(["p","b","/x","t"])", "p|b|/x|t"},
      {"{}", "error: missing field `platform` at line 1 column 2"},
      {"{\n  \"platform\": \"p\"\n}", "error: missing field `buildId` at line 3 column 1"},
      {R"({"platform":"linux64","buildId":142,"executablePath":"/x","downloadedAt":"t"})",
       "error: invalid type: integer `142`, expected a string at line 1 column 35"},
      {R"({"platform":[1]})", "error: invalid type: sequence, expected a string at line 1 column 12"},
      {R"({"platform":null})", "error: invalid type: null, expected a string at line 1 column 16"},
      {R"({"platform":"a","platform":"b"})", "error: duplicate field `platform` at line 1 column 26"},
      {R"({"platform":"a","platform" :"b"})", "error: duplicate field `platform` at line 1 column 27"},
      {R"({"platform":"a","buildId":"b","executablePath":"c","downloadedAt":"d"} x)",
       "error: trailing characters at line 1 column 72"},
      {R"(["a","b"])", "error: invalid length 2, expected struct ChromeMetadata with 4 elements at line 1 column 9"},
      {R"(["a","b","c","d","e"])", "error: trailing characters at line 1 column 18"},
      {R"("x")", "error: invalid type: string \"x\", expected struct ChromeMetadata at line 1 column 3"},
      {R"(7)", "error: invalid type: integer `7`, expected struct ChromeMetadata at line 1 column 1"},
      {R"({"platform":"a",})", "error: trailing comma at line 1 column 17"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"[" + std::string(200, '[') + "]", "error: recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [input, expected] : table) EXPECT_EQ(chrome(input), expected) << input;
}

TEST(FileRecordReader, ProfileMetadata) {
  // 9223372036854775808 is one past the largest i64, so it is an "invalid value". A fraction such
  // as 1.5 is an "invalid type" instead. Each error points at the value's last digit.
  const std::vector<std::pair<std::string, std::string>> table{
      {"{\n  \"name\": \"Shop\",\n  \"description\": null,\n  \"created_at\": 1700000000,\n  \"last_used\": null\n}",
       "Shop|<none>|1700000000|<none>"},
      {R"({"name":" n ","created_at":-5,"description":"","last_used":9223372036854775807})",
       " n ||-5|9223372036854775807"},
      {R"(["n",null,1,2])", "n|<none>|1|2"},
      {R"(["n",null,1])", "error: invalid length 3, expected struct ProfileMetadata with 4 elements at line 1 column 12"},
      {R"({"name":"n"})", "error: missing field `created_at` at line 1 column 12"},
      {R"({"name":"n","created_at":1.5})", "error: invalid type: floating point `1.5`, expected i64 at line 1 column 28"},
      {R"({"name":"n","created_at":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
      {R"({"name":"n","created_at":"1"})", "error: invalid type: string \"1\", expected i64 at line 1 column 28"},
      {R"({"name":"n","created_at":1,"last_used":true})",
       "error: invalid type: boolean `true`, expected i64 at line 1 column 43"},
  };
  for (const auto& [input, expected] : table) EXPECT_EQ(profile(input), expected) << input;
}

TEST(StrictJson, UntypedValues) {
  // The untyped reader accepts the repeated key "b" that the typed reader refuses: the last value,
  // 0, stays. dump() writes keys in sorted order, nested objects too.
  auto v = sj::read_json(R"({"b":[1,-1,1.5,"x",null,true],"a":{"z":1,"y":2},"b":0})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->dump(), R"({"a":{"y":2,"z":1},"b":0})");
  EXPECT_EQ(sj::read_json("[1,]").error(), "trailing comma at line 1 column 4");
  EXPECT_EQ(sj::read_json("[1] [").error(), "trailing characters at line 1 column 5");
}

TEST(StrictJson, FloatTexts) {
  // the shortest digits that read back, written out positionally; integral values keep ".0"
  const std::vector<std::pair<double, std::string>> table{
      {50.0, "50.0"},       {1280.0, "1280.0"}, {50.5, "50.5"},         {-0.0, "-0.0"},   {0.0, "0.0"},
      {1e2, "100.0"},       {0.001, "0.001"},   {1e-7, "0.0000001"},    {1.5e-7, "0.00000015"},
      {1e16, "10000000000000000.0"},            {1e20, "100000000000000000000.0"},
      {1.2345e20, "123450000000000000000.0"},   {1e15, "1000000000000000.0"}, {0.1, "0.1"},
      {18446744073709551616.0, "18446744073709552000.0"}, {123456.789, "123456.789"},
      {-2.5e-5, "-0.000025"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  // The table's own text is streamed, so a failure names the case.
  for (const auto& [d, text] : table) EXPECT_EQ(sj::format_float(d), text) << text;
}

TEST(StrictJson, PositionsCountBytesPerLine) {
  EXPECT_EQ(sj::position_of("ab\ncd", 0).line, 1u);
  EXPECT_EQ(sj::position_of("ab\ncd", 2).column, 2u);
  EXPECT_EQ(sj::position_of("ab\ncd", 3).line, 2u);
  EXPECT_EQ(sj::position_of("ab\ncd", 3).column, 0u);
  EXPECT_EQ(sj::position_of("\xc3\xa9\xc3\xa9", 4).column, 4u);  // bytes, not characters
  // Bytes are [ 1, " 2, é 3–4, " 5, the comma 6, a space 7, and x 8, so the column is 8, not 7.
  EXPECT_EQ(sj::read_json("[\"\xc3\xa9\", x]").error(), "expected value at line 1 column 8");
}
