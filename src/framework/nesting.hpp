#pragma once
// How deep outside JSON may nest. Copying, comparing and writing a JSON value recurse once
// per level of arrays and objects, so a value nested without bound would overflow the
// stack of whichever thread touches it. Values from outside (the store's values, its
// files, the page's calls, the test host's command lines, a second launch's hand-over)
// nest at most kMaxValueNesting levels: far more than anything the interface keeps, far
// less than a thread's stack holds.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// Levels of arrays and objects a value may nest: [] is one level, [[]] and {"a":[]} two,
// a number or a text none. What holds values adds its own levels: a store file is an
// object of values (one more), a page's call or a command line an object whose "args"
// object holds them (two more).
inline constexpr int kMaxValueNesting = 256;
// A command (a page's call, a command line of the test host) is an object whose "args"
// object holds the values.
inline constexpr int kMaxCommandNesting = kMaxValueNesting + 2;

// "deeper than 256 levels", for the error texts.
std::string nesting_limit_text();

// Whether a JSON text opens more than `limit` arrays and objects inside each other. Only
// its brackets outside strings are counted (no value is built), so any text is checked
// in one pass and constant space. A text that is not JSON is not too deep merely because
// its brackets do not match; its reader refuses it.
bool text_nests_deeper(std::string_view text, int limit);

// The same for a value; it looks no deeper than `limit` + 1 levels.
bool value_nests_deeper(const nlohmann::ordered_json& value, int limit);

// A JSON text read in one pass that never recurses, for a reader that refuses a text
// too deep but still needs a part of it (a command's id, for its answer). `too_deep`
// says whether the text nests deeper than `limit`, `complete` whether it is JSON to its
// end. `value` is the text's value: whole where it is both, else without the members of
// the outermost array or object that nest too deep or in which the text stops being
// JSON (a part too deep is read past, not built), so each member it keeps is as the
// text holds it. Discarded when nothing was read. A NUL byte is where a text stops being
// JSON: nothing after it is read.
struct BoundedJson {
  nlohmann::ordered_json value;
  bool too_deep = false;
  bool complete = false;
};
BoundedJson parse_within(std::string_view text, int limit);

}  // namespace fw
