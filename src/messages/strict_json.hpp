#pragma once
// A strict JSON reader with exact error texts and positions, and a small
// field-descriptor reader that maps its output to typed records.
//
// Why not nlohmann's parser: the agent's reading rules need the reader's own
// error texts ("expected `,` or `}` at line 1 column 7", "duplicate field `x`",
// "invalid type: floating point `50.0`, expected u32", ...), duplicate-key
// detection and a depth limit of 127, which nlohmann cannot give.
//
// Layers:
//   1. parse_document(text)    -> Document (a flat tape of nodes; no recursion,
//                                 so any nesting depth is refused safely at 128)
//   2. RecordSpec<T>            -> declares a record's fields (required /
//                                 optional / defaulted, aliases) and reads it
//                                 from a Value in object or array form.
//   3. read_text<T>(text, spec) -> the whole of (1)+(2) for files such as
//                                 "chrome-info.json" or "profile-metadata.json",
//                                 every error with " at line L column C".
//
// Example (a file record):
//
//   struct ChromeMetadata { std::string platform, buildId, executablePath, downloadedAt; };
//   const korvane::strict_json::RecordSpec<ChromeMetadata>& record_spec(std::type_identity<ChromeMetadata>) {
//     static const auto spec = korvane::strict_json::RecordSpec<ChromeMetadata>("struct ChromeMetadata", 4)
//         .required("platform", &ChromeMetadata::platform)
//         .required("buildId", &ChromeMetadata::buildId)
//         .required("executablePath", &ChromeMetadata::executablePath)
//         .required("downloadedAt", &ChromeMetadata::downloadedAt);
//     return spec;
//   }
//   korvane::Result<ChromeMetadata> m = korvane::strict_json::read_text<ChromeMetadata>(text);
//
// Declaring record_spec(std::type_identity<T>) in T's namespace also lets T be
// used as a nested field type of other records (found by argument-dependent
// lookup). Field types supported out of the box: std::string, bool,
// std::uint32_t, std::uint64_t, std::int64_t, double, nlohmann::json (any
// value, held as parsed), std::optional<X> (null reads as none),
// std::vector<X> ("a sequence"), and records. Other types can be added by
// declaring `Status read_value(const ReadContext&, Value, X&)` in X's namespace.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace korvane::strict_json {

// The nesting depth the reader accepts; the next level is refused with
// "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

// An error of the reader. `at` is the byte offset whose line and column form
// the " at line L column C" suffix; none means the text has no suffix.
struct Error {
  std::string text;
  std::optional<std::size_t> at;
};

// Line (from 1) and column (bytes within the line) of a byte offset.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
Position position_of(std::string_view text, std::size_t at);

// The error text with its position suffix when it has one.
std::string format_error(const Error& error, std::string_view text);

// A parsed JSON text: a flat array of nodes in document order. Containers
// know their child count and where their subtree ends; strings are held
// decoded in one buffer. Owns everything (no reference to the input text).
class Document {
 public:
  struct Node {
    std::uint64_t data = 0;  // bool, integer/double bits, string offset, or end of subtree
    std::uint32_t aux = 0;   // string length or child count (members for objects)
    Kind kind = Kind::Null;
  };
  // Where a value lies in the text: its first byte and the byte after it.
  // Kept only when positions were asked for (files), one per node.
  struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };

  std::vector<Node> nodes;
  std::vector<Span> spans;
  std::string strings;
};

// A view of one value of a Document. Cheap to copy; valid while the Document lives.
class Value {
 public:
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const { return node().kind; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_container() const { return kind() == Kind::Array || kind() == Kind::Object; }

  bool as_bool() const { return node().data != 0; }
  std::uint64_t as_unsigned() const { return node().data; }
  std::int64_t as_signed() const { return static_cast<std::int64_t>(node().data); }
  double as_float() const;
  std::string_view as_string() const;

  // Arrays: number of elements. Objects: number of members.
  std::size_t size() const { return is_container() ? node().aux : 0; }

  // Walking children: the first element of an array, or the first key of an
  // object (the key's next() is its value, the value's next() the next key).
  Value first() const { return Value(doc_, index_ + 1); }
  Value next() const;

  // Offsets in the text (0 when the document was read without positions).
  std::size_t start() const { return doc_->spans.empty() ? 0 : doc_->spans[index_].start; }
  std::size_t end() const { return doc_->spans.empty() ? 0 : doc_->spans[index_].end; }
  std::uint32_t index() const { return index_; }
  const Document* document() const { return doc_; }

  // The value as the reader's error texts describe it: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

  // An untyped copy: objects with sorted keys, a repeated key holding its last
  // value; integers as unsigned/signed 64-bit, other numbers as double.
  nlohmann::json to_json() const;

 private:
  const Document::Node& node() const { return doc_->nodes[index_]; }
  const Document* doc_;
  std::uint32_t index_;
};

// Parses one JSON value; white space (space, tab, LF, CR) may surround it,
// nothing else may follow ("trailing characters"). The root is nodes[0].
std::expected<Document, Error> parse_document(std::string_view text);

// Like parse_document but stops after the value; `*end` receives the offset
// after it. check_trailing() then refuses anything but white space.
// `with_positions` keeps each value's place in the text (Value::start/end),
// which positioned record errors need.
std::expected<Document, Error> parse_prefix(std::string_view text, std::size_t* end, bool with_positions = true);
std::expected<void, Error> check_trailing(std::string_view text, std::size_t end);

// Reads an internally tagged message: a JSON object whose key `tag_key`
// names the variant (anywhere in the object), or a JSON array whose first
// element is the tag. The tag must be one of `tags`; the rest of the message
// (every other key, or the elements after the tag) becomes the Document's
// root, an Object or an Array. Errors met while reading the text carry a
// position: syntax errors, the top-level kind error (naming `expecting`), the
// tag's kind error ("variant identifier"), the unknown tag, a duplicate or
// missing tag key, trailing characters.
struct Tagged {
  Document rest;
  std::size_t tag = 0;  // index into `tags`
};
std::expected<Tagged, Error> parse_tagged(std::string_view text, const std::vector<std::string_view>& tags,
                                          std::string_view expecting, std::string_view tag_key = "type");

// ---------------------------------------------------------------------------
// Error text helpers

std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ("there are no variants" when empty).
std::string one_of(const std::vector<std::string_view>& names);
// "N elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);
// A double in the shortest text that reads back to it, integral values with ".0".
std::string format_float(double d);
// A text in double quotes with JSON escapes.
std::string quote(std::string_view s);

// ---------------------------------------------------------------------------
// Typed reading

// How record errors are reported.
//   * positioned == false (messages): record errors carry no position, and an
//     array with too many elements fails with "invalid length N, expected M
//     elements in sequence".
//   * positioned == true (files read straight from text): every error carries
//     the position where a streaming reader would stop, and surplus array
//     elements give "trailing characters".
struct ReadContext {
  const Document* doc = nullptr;
  std::string_view text;
  bool positioned = false;

  std::unexpected<Error> fail(std::string text_, std::size_t at) const;
  // An invalid-type error for `v`, positioned after a scalar or before a container.
  std::unexpected<Error> type_error(const Value& v, std::string_view expected) const;
  // An invalid-value error, positioned after `v`.
  std::unexpected<Error> value_error(const Value& v, std::string_view unexpected, std::string_view expected) const;
};

using Status = std::expected<void, Error>;

Status read_value(const ReadContext& ctx, Value v, std::string& out);
Status read_value(const ReadContext& ctx, Value v, bool& out);
Status read_value(const ReadContext& ctx, Value v, std::uint32_t& out);
Status read_value(const ReadContext& ctx, Value v, std::uint64_t& out);
Status read_value(const ReadContext& ctx, Value v, std::int64_t& out);
Status read_value(const ReadContext& ctx, Value v, double& out);
Status read_value(const ReadContext& ctx, Value v, nlohmann::json& out);

template <class T>
class RecordSpec;

template <class T>
concept HasRecordSpec = requires { record_spec(std::type_identity<T>{}); };

template <class T>
Status read_value(const ReadContext& ctx, Value v, std::optional<T>& out);
template <class T>
Status read_value(const ReadContext& ctx, Value v, std::vector<T>& out);
template <HasRecordSpec T>
Status read_value(const ReadContext& ctx, Value v, T& out);

enum class FieldKind : std::uint8_t { Required, Optional, Defaulted };

// The fields of one record, in declaration order.
template <class T>
class RecordSpec {
 public:
  // `expecting`: "struct BridgeConfig"; the array-form text is derived:
  // "struct BridgeConfig with 2 elements" (or "... with 1 element").
  RecordSpec(std::string expecting, std::size_t field_count)
      : expecting_(std::move(expecting)),
        array_text_(expecting_ + " with " + std::to_string(field_count) +
                    (field_count == 1 ? " element" : " elements")) {}

  // Required: the key must be present.
  template <class M>
  RecordSpec& required(std::string name, M T::*member, std::vector<std::string> aliases = {}) {
    fields_.push_back(Field{std::move(name), std::move(aliases), FieldKind::Required,
                            [member](const ReadContext& c, Value v, T& out) { return read_value(c, v, out.*member); },
                            {}});
    return *this;
  }
  // Required, read by a function of the caller's own (for example one that keeps a
  // secret value out of its error texts).
  RecordSpec& required_with(std::string name, std::function<Status(const ReadContext&, Value, T&)> reader) {
    fields_.push_back(Field{std::move(name), {}, FieldKind::Required, std::move(reader), {}});
    return *this;
  }
  // Optional: absent or null gives none.
  template <class M>
  RecordSpec& optional(std::string name, std::optional<M> T::*member, std::vector<std::string> aliases = {}) {
    fields_.push_back(Field{std::move(name), std::move(aliases), FieldKind::Optional,
                            [member](const ReadContext& c, Value v, T& out) { return read_value(c, v, out.*member); },
                            {}});
    return *this;
  }
  // Defaulted: absent gives `def`; null is a type error of the field's type.
  template <class M, class D>
  RecordSpec& defaulted(std::string name, M T::*member, D def, std::vector<std::string> aliases = {}) {
    fields_.push_back(Field{std::move(name), std::move(aliases), FieldKind::Defaulted,
                            [member](const ReadContext& c, Value v, T& out) { return read_value(c, v, out.*member); },
                            [member, def](T& out) { out.*member = def; }});
    return *this;
  }

  const std::string& expecting() const { return expecting_; }
  const std::string& array_text() const { return array_text_; }
  std::size_t field_count() const { return fields_.size(); }

  // Reads the record from an object or an array; anything else is a type
  // error naming the expecting text.
  std::expected<T, Error> read(const ReadContext& ctx, Value v) const {
    T out{};
    Status s;
    if (v.kind() == Kind::Object) {
      s = read_object(ctx, v, out);
    } else if (v.kind() == Kind::Array) {
      s = read_array(ctx, v, out);
    } else {
      return ctx.type_error(v, expecting_);
    }
    if (!s) return std::unexpected(std::move(s.error()));
    return out;
  }

  // The object form only (for callers that already hold an object).
  Status read_object(const ReadContext& ctx, Value v, T& out) const {
    std::vector<bool> seen(fields_.size(), false);
    Value key = v.first();
    for (std::size_t m = 0; m < v.size(); ++m) {
      Value val = key.next();
      std::size_t f = find(key.as_string());
      if (f != kNone) {
        if (seen[f]) return ctx.fail(duplicate_field(fields_[f].name), after_key(ctx, key));
        auto r = fields_[f].read(ctx, val, out);
        if (!r) return r;
        seen[f] = true;
      }
      key = val.next();
    }
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      if (seen[f]) continue;
      switch (fields_[f].kind) {
        case FieldKind::Required:
          return ctx.fail(missing_field(fields_[f].name), v.end());
        case FieldKind::Defaulted:
          fields_[f].set_default(out);
          break;
        case FieldKind::Optional:
          break;
      }
    }
    return {};
  }

  // The array form only: one element per field in declaration order.
  Status read_array(const ReadContext& ctx, Value v, T& out) const {
    const std::size_t n = v.size();
    Value e = v.first();
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      if (f < n) {
        auto r = fields_[f].read(ctx, e, out);
        if (!r) return r;
        e = e.next();
      } else if (fields_[f].kind == FieldKind::Defaulted) {
        fields_[f].set_default(out);
      } else {
        return ctx.fail(invalid_length(f, array_text_), v.end());
      }
    }
    if (n > fields_.size()) {
      if (ctx.positioned) return ctx.fail("trailing characters", std::min(ctx.text.size(), e.start() + 1));
      return ctx.fail(invalid_length(n, elements_in_sequence(fields_.size())), v.end());
    }
    return {};
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Field {
    std::string name;
    std::vector<std::string> aliases;
    FieldKind kind;
    std::function<Status(const ReadContext&, Value, T&)> read;
    std::function<void(T&)> set_default;
  };

  std::size_t find(std::string_view key) const {
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      if (fields_[f].name == key) return f;
      for (const auto& a : fields_[f].aliases) {
        if (a == key) return f;
      }
    }
    return kNone;
  }

  // A streaming reader notices a repeated key right after the key and the
  // white space that follows it.
  static std::size_t after_key(const ReadContext& ctx, const Value& key) {
    std::size_t i = key.end();
    while (i < ctx.text.size() &&
           (ctx.text[i] == ' ' || ctx.text[i] == '\n' || ctx.text[i] == '\t' || ctx.text[i] == '\r')) {
      ++i;
    }
    return i;
  }

  std::string expecting_;
  std::string array_text_;
  std::vector<Field> fields_;
};

template <class T>
Status read_value(const ReadContext& ctx, Value v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  auto r = read_value(ctx, v, inner);
  if (!r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Status read_value(const ReadContext& ctx, Value v, std::vector<T>& out) {
  if (v.kind() != Kind::Array) return ctx.type_error(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  Value e = v.first();
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    auto r = read_value(ctx, e, item);
    if (!r) return r;
    out.push_back(std::move(item));
    e = e.next();
  }
  return {};
}

template <HasRecordSpec T>
Status read_value(const ReadContext& ctx, Value v, T& out) {
  auto r = record_spec(std::type_identity<T>{}).read(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

// Reads a whole text as one record, with the rules and error texts of a
// streaming reader: syntax errors, then the record's errors (all with their
// positions), then trailing characters.
template <class T>
korvane::Result<T> read_text(std::string_view text, const RecordSpec<T>& spec) {
  std::size_t end = 0;
  auto doc = parse_prefix(text, &end);
  if (!doc) return std::unexpected(format_error(doc.error(), text));
  ReadContext ctx{&*doc, text, true};
  auto rec = spec.read(ctx, Value(&*doc, 0));
  if (!rec) return std::unexpected(format_error(rec.error(), text));
  if (auto t = check_trailing(text, end); !t) return std::unexpected(format_error(t.error(), text));
  return std::move(*rec);
}

template <HasRecordSpec T>
korvane::Result<T> read_text(std::string_view text) {
  return read_text<T>(text, record_spec(std::type_identity<T>{}));
}

// Any JSON text as an untyped value, with the reader's error texts.
korvane::Result<nlohmann::json> read_json(std::string_view text);

}  // namespace korvane::strict_json
