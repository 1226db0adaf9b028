// The strict JSON reader. It reads left to right with an explicit stack (no
// recursion), so deep nesting is refused at level 128 without touching the
// call stack, and it reports each problem with the position where it stopped.
#include "messages/strict_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <locale.h>
#include <stdlib.h>

namespace korvane::strict_json {

namespace {

// Both parse_prefix and parse_tagged refuse a longer text up front with "message too large" and no
// position, so every offset later cast to 32 bits (span starts and ends, node indices) fits
// without truncation.
constexpr std::size_t kMaxText = 0xFFFFFFF0u;  // offsets are held in 32 bits

// Only these four count as JSON white space, so a form feed or vertical tab between tokens ends up
// as "expected value" or "trailing characters".
bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Walks the decoded bytes of one string. A lead byte below 0xC2 other than ASCII (a stray
  // continuation byte, or an overlong two-byte lead) and any lead above 0xF4 are refused outright.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is refused rather than read past the end.
    if (static_cast<std::size_t>(end - p) < len) return false;
    // Each continuation byte must have the form 10xxxxxx; its six low bits are shifted into the
    // code point.
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong three- and four-byte forms and surrogates are caught only after decoding. For
    // example, ED A0 80 decodes to 0xD800 and E0 80 80 decodes to 0, and both are refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += len;
  }
  return true;
}

// Callers pass only code points up to 0x10FFFF that are not surrogates, as produced by escape().
// For example, 0x20AC takes the three-byte branch and yields E2 82 AC.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns -1 for a non-hex character, which hex4 turns into "invalid escape" once all four
// characters have been read.
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtod in the "C" locale, whatever locale the process runs in (GTK sets
// the user's locale, which may use a decimal comma).
double c_strtod(const std::string& s) {
  // The C locale is created once on first use and kept for the life of the process, so '.' is the
  // decimal point whatever the process locale says.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // The text passed in has already been checked by number(), so strtod_l sees exactly one JSON
  // number and nothing after it.
  return strtod_l(s.c_str(), nullptr, c_locale);
}

// bits holds the value itself for Unsigned, an int64 in two's complement for Signed, and the IEEE
// bit pattern copied with memcpy for Float, the same layout a Document node keeps in its data.
struct Number {
  Kind kind = Kind::Unsigned;
  std::uint64_t bits = 0;
};

// Produces the value part of "invalid type" texts. For example, Signed bits of -5 give "integer
// `-5`", and Float 1.5 gives "floating point `1.5`" through format_float.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Kind::Unsigned:
      return "integer `" + std::to_string(n.bits) + "`";
    case Kind::Signed:
      return "integer `" + std::to_string(static_cast<std::int64_t>(n.bits)) + "`";
    default: {
      double d;
      std::memcpy(&d, &n.bits, sizeof d);
      return "floating point `" + format_float(d) + "`";
    }
  }
}

// Appends nodes to the Document in reading order, with each key node placed directly before its
// value. A container's aux counts its elements or members, and its data becomes the index just
// past its last descendant. String text goes into the shared strings buffer, and nodes keep only
// an offset and a length.
class Parser {
 public:
  // When positions is false no spans are recorded, which keeps a message read cheaper when its
  // errors need no position.
  Parser(std::string_view text, Document& doc, bool positions)
      : t_(text), n_(text.size()), doc_(doc), positions_(positions) {}

  // One value starting at the current offset (after white space).
  std::expected<void, Error> parse_value() { return run(nullptr); }

  // The envelope: an object with the tag key, or an array led by the tag.
  std::expected<std::size_t, Error> parse_tagged(const std::vector<std::string_view>& tags,
                                                 std::string_view expecting, std::string_view tag_key) {
    Envelope env{&tags, tag_key};
    // The first character is checked before reading, so a scalar root reports "invalid type: …,
    // expected <expecting>" and a non-value character reports "expected value".
    skip_ws();
    if (i_ == n_) return std::unexpected(err_peek("EOF while parsing a value"));
    unsigned char c = static_cast<unsigned char>(t_[i_]);
    if (c != '{' && c != '[') return std::unexpected(peek_invalid_type(expecting));
    auto r = run(&env);
    if (!r) return std::unexpected(std::move(r.error()));
    // The index of the tag within tags; the tag itself is neither a node nor counted as a member.
    return env.tag;
  }

  // The offset just past the value read, which parse_prefix hands back so that the caller can
  // check or read the text that follows.
  std::size_t offset() const { return i_; }

  std::expected<void, Error> trailing() {
    skip_ws();
    if (i_ < n_) return std::unexpected(err_peek("trailing characters"));
    return {};
  }

 private:
  // tag is meaningful only when have_tag is set; have_tag also detects a second tag key and a
  // container that closes without one.
  struct Envelope {
    const std::vector<std::string_view>* tags;
    std::string_view tag_key;
    std::size_t tag = 0;
    bool have_tag = false;
  };

  // first stays true until the first element, member or tag has been read, and it decides whether
  // a comma is required before the next item.
  struct Frame {
    std::uint32_t node;
    bool object;
    bool first;
  };

  // err_pos reports the current offset, while err_peek reports one past it (capped at the end). A
  // character that has not been consumed is therefore named by its own one-based column: an
  // offending character at the start of a line gives column 1.
  Error err_pos(std::string text) const { return Error{std::move(text), i_}; }
  Error err_peek(std::string text) const { return Error{std::move(text), std::min(n_, i_ + 1)}; }

  void skip_ws() {
    while (i_ < n_ && is_ws(static_cast<unsigned char>(t_[i_]))) ++i_;
  }

  // The span end is left at 0 until finish() is called. Every node consumes at least one
  // character, so the node count stays within 32 bits under kMaxText.
  std::uint32_t add(Kind kind, std::size_t start) {
    Document::Node node;
    node.kind = kind;
    doc_.nodes.push_back(node);
    if (positions_) doc_.spans.push_back(Document::Span{static_cast<std::uint32_t>(start), 0});
    return static_cast<std::uint32_t>(doc_.nodes.size() - 1);
  }

  // Must run only after the node's text has been consumed, so that end is the offset just past it.
  void finish(std::uint32_t node) {
    if (positions_) doc_.spans[node].end = static_cast<std::uint32_t>(i_);
  }

  // The reading loop. A container's frame stays on the stack until its
  // closing bracket; values start at `value:`.
  std::expected<void, Error> run(Envelope* env) {
    // Open containers live on this heap vector rather than the call stack, so nesting depth costs
    // no recursion.
    std::vector<Frame> stack;
    for (;;) {
      // ---- one value
      {
        skip_ws();
        if (i_ == n_) return std::unexpected(err_peek("EOF while parsing a value"));
        const std::size_t start = i_;
        const unsigned char c = static_cast<unsigned char>(t_[i_]);
        switch (c) {
          case 'n':
          case 't':
          case 'f': {
            ++i_;
            // The first letter is already consumed and ident() checks the rest of the keyword. For
            // example, "nul" at the end of the text gives "EOF while parsing a value".
            auto r = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
            if (!r) return r;
            auto node = add(c == 'n' ? Kind::Null : Kind::Bool, start);
            // Both false and null store 0; only true stores 1.
            doc_.nodes[node].data = c == 't';
            finish(node);
            break;
          }
          case '-':
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9': {
            auto num = number();
            if (!num) return std::unexpected(std::move(num.error()));
            auto node = add(num->kind, start);
            doc_.nodes[node].data = num->bits;
            finish(node);
            break;
          }
          case '"': {
            ++i_;
            auto s = string();
            if (!s) return std::unexpected(std::move(s.error()));
            auto node = add(Kind::String, start);
            doc_.nodes[node].data = s->first;
            doc_.nodes[node].aux = s->second;
            finish(node);
            break;
          }
          case '[':
          case '{': {
            // The counter is shared across nested run() calls, including those from
            // peek_invalid_type, so a container skipped for a type error still counts towards the
            // limit.
            if (--remaining_depth_ == 0) return std::unexpected(err_peek("recursion limit exceeded"));
            ++i_;
            // The node is created at the opening bracket so that its children follow it; its aux
            // starts at zero and grows per child.
            auto node = add(c == '[' ? Kind::Array : Kind::Object, start);
            stack.push_back(Frame{node, c == '{', true});
            break;
          }
          default:
            return std::unexpected(err_peek("expected value"));
        }
      }
      // ---- continue the innermost open container until it needs a value
      for (;;) {
        // An empty stack means the top-level value is complete. i_ is left just past it, and
        // whatever follows is checked by the caller.
        if (stack.empty()) return {};
        Frame& f = stack.back();
        // In envelope mode the root container holds the tag.
        const bool is_env = env != nullptr && stack.size() == 1;
        skip_ws();
        if (!f.object) {
          if (i_ == n_) return std::unexpected(err_peek("EOF while parsing a list"));
          const unsigned char c = static_cast<unsigned char>(t_[i_]);
          if (c == ']') {
            ++i_;
            // An envelope closed without a tag, for example "[]" or "{}", reports "missing field
            // `type`" at the offset just past the closing bracket.
            if (is_env && !env->have_tag) return std::unexpected(err_pos("missing field `type`"));
            close(stack);
            continue;
          }
          // After a comma, white space and then ']' gives "trailing comma". For example, "[1,]" is
          // refused.
          if (c == ',' && !f.first) {
            ++i_;
            skip_ws();
            if (i_ == n_) return std::unexpected(err_peek("EOF while parsing a value"));
            if (t_[i_] == ']') return std::unexpected(err_peek("trailing comma"));
          } else if (f.first) {
            f.first = false;
            if (is_env) {
              // The tag leads the array; it is not kept.
              auto r = tag_value(*env);
              if (!r) return r;
              continue;
            }
          } else {
            return std::unexpected(err_peek("expected `,` or `]`"));
          }
          // The element is counted before it is read; the outer loop then reads it as a value.
          ++doc_.nodes[f.node].aux;
          break;  // read the element
        }
        // object
        if (i_ == n_) return std::unexpected(err_peek("EOF while parsing an object"));
        unsigned char c = static_cast<unsigned char>(t_[i_]);
        if (c == '}') {
          ++i_;
          if (is_env && !env->have_tag) return std::unexpected(err_pos("missing field `type`"));
          close(stack);
          continue;
        }
        if (c == ',' && !f.first) {
          ++i_;
          skip_ws();
        } else if (f.first) {
          f.first = false;
        } else {
          return std::unexpected(err_peek("expected `,` or `}`"));
        }
        // These checks cover the first member as well. For example, "{1:2}" gives "key must be a
        // string" and "{,}" gives "expected `,` or `}`".
        if (i_ == n_) return std::unexpected(err_peek("EOF while parsing a value"));
        c = static_cast<unsigned char>(t_[i_]);
        if (c == '}') return std::unexpected(err_peek("trailing comma"));
        if (c != '"') return std::unexpected(err_peek("key must be a string"));
        const std::size_t key_start = i_;
        ++i_;
        // Marks the buffer so that a tag key's text can be dropped without leaving bytes behind.
        const std::size_t mark = doc_.strings.size();
        auto s = string();
        if (!s) return std::unexpected(std::move(s.error()));
        // The comparison uses the unescaped key, so an escaped spelling of the tag key also
        // matches.
        if (is_env && std::string_view(doc_.strings).substr(s->first, s->second) == env->tag_key) {
          doc_.strings.resize(mark);
          // A second tag key reports "duplicate field" at the offset after any white space
          // following that key, before its value is read.
          if (env->have_tag) {
            skip_ws();
            return std::unexpected(err_pos("duplicate field `" + std::string(env->tag_key) + "`"));
          }
          // The tag member gets no node and is not counted in the object's aux, so readers of the
          // rest never see it.
          auto colon_ok = colon();
          if (!colon_ok) return colon_ok;
          auto r = tag_value(*env);
          if (!r) return r;
          continue;
        }
        // Key nodes are ordinary String nodes, so an object's children alternate key and value,
        // and aux counts pairs rather than nodes.
        auto key = add(Kind::String, key_start);
        doc_.nodes[key].data = s->first;
        doc_.nodes[key].aux = s->second;
        finish(key);
        auto colon_ok = colon();
        if (!colon_ok) return colon_ok;
        ++doc_.nodes[f.node].aux;
        break;  // read the member's value
      }
    }
  }

  // data is set to the current node count, the index one past the container's last descendant, so
  // that Value::next can skip the whole container. The depth budget is given back at the same
  // time.
  void close(std::vector<Frame>& stack) {
    auto node = stack.back().node;
    doc_.nodes[node].data = doc_.nodes.size();
    finish(node);
    ++remaining_depth_;
    stack.pop_back();
  }

  std::expected<void, Error> colon() {
    skip_ws();
    if (i_ == n_) return std::unexpected(err_peek("EOF while parsing an object"));
    if (t_[i_] != ':') return std::unexpected(err_peek("expected `:`"));
    ++i_;
    return {};
  }

  // The tag: a string naming one of the tags.
  std::expected<void, Error> tag_value(Envelope& env) {
    // The tag must be a JSON string. Any other value is read whole and reported as "invalid type:
    // …, expected variant identifier".
    skip_ws();
    if (i_ == n_) return std::unexpected(err_peek("EOF while parsing a value"));
    if (t_[i_] != '"') return std::unexpected(peek_invalid_type("variant identifier"));
    ++i_;
    const std::size_t mark = doc_.strings.size();
    auto s = string();
    if (!s) return std::unexpected(std::move(s.error()));
    // The name is copied out before the buffer is cut back, because resize would otherwise drop
    // the bytes the view points at.
    std::string name = doc_.strings.substr(s->first, s->second);
    doc_.strings.resize(mark);
    const auto& tags = *env.tags;
    auto it = std::find(tags.begin(), tags.end(), std::string_view(name));
    // An unknown tag is reported just past its closing quote, with the accepted tags listed
    // through one_of.
    if (it == tags.end()) return std::unexpected(err_pos(unknown_variant(name, tags)));
    env.tag = static_cast<std::size_t>(it - tags.begin());
    env.have_tag = true;
    return {};
  }

  // A value of the wrong kind where one kind is expected: scalars are read
  // whole (their own errors first), containers are refused before their bracket.
  Error peek_invalid_type(std::string_view expected) {
    // Scalars are read whole first, so their own syntax errors win. For example, "tru" gives
    // "expected ident" rather than a type error, and the type error is placed just past the value.
    const unsigned char c = static_cast<unsigned char>(t_[i_]);
    auto type_err = [&](const std::string& what) {
      return err_pos("invalid type: " + what + ", expected " + std::string(expected));
    };
    switch (c) {
      case 'n':
      case 't':
      case 'f': {
        ++i_;
        auto r = ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
        if (!r) return r.error();
        return type_err(c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`");
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        auto num = number();
        if (!num) return num.error();
        return type_err(describe_number(*num));
      }
      case '"': {
        ++i_;
        const std::size_t mark = doc_.strings.size();
        auto s = string();
        if (!s) return s.error();
        std::string text = doc_.strings.substr(s->first, s->second);
        doc_.strings.resize(mark);
        return type_err("string " + quote(text));
      }
      case '[':
      case '{': {
        // Read the container whole first, so that a syntax error or the depth
        // limit inside it is what gets reported.
        const std::size_t nodes_mark = doc_.nodes.size();
        const std::size_t strings_mark = doc_.strings.size();
        auto r = run(nullptr);
        if (!r) return r.error();
        doc_.nodes.resize(nodes_mark);
        if (positions_) doc_.spans.resize(nodes_mark);
        doc_.strings.resize(strings_mark);
        return type_err(c == '[' ? "sequence" : "map");
      }
      default:
        return err_peek("expected value");
    }
  }

  // Each character is consumed before it is compared, so a mismatch is reported one past the wrong
  // character.
  std::expected<void, Error> ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a value"));
      if (t_[i_++] != expected) return std::unexpected(err_pos("expected ident"));
    }
    return {};
  }

  // Returns 0 at the end of the text, which is neither a digit, '.', 'e' nor a sign, so the end of
  // the text simply ends the number.
  int peek_or_null() const { return i_ < n_ ? static_cast<unsigned char>(t_[i_]) : 0; }

  // JSON number grammar; integers that fit 64 bits stay integers, everything
  // else becomes a double (an infinite one is "number out of range").
  std::expected<Number, Error> number() {
    const std::size_t start = i_;
    bool positive = true;
    if (t_[i_] == '-') {
      positive = false;
      ++i_;
    }
    if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a value"));
    const unsigned char first = static_cast<unsigned char>(t_[i_++]);
    std::uint64_t significand = 0;
    bool overflow = false;
    bool all_zero = true;
    // A leading zero may not be followed by a digit. For example, "01" gives "invalid number"
    // pointing at the '1'.
    if (first == '0') {
      if (is_digit(peek_or_null())) return std::unexpected(err_peek("invalid number"));
    } else if (first >= '1' && first <= '9') {
      significand = first - '0';
      all_zero = false;
      while (is_digit(peek_or_null())) {
        unsigned digit = t_[i_] - '0';
        if (!overflow) {
          // Checks whether significand*10+digit would exceed the uint64 maximum.
          // 18446744073709551615 still fits, but one more digit or a larger last digit sets
          // overflow, and the number then becomes a double read by strtod.
          if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            overflow = true;
          } else {
            significand = significand * 10 + digit;
          }
        }
        ++i_;
      }
    } else {
      // A minus sign not followed by a digit, for example "-a", is refused with the position just
      // past that character.
      return std::unexpected(err_pos("invalid number"));
    }
    bool is_float = overflow;
    if (peek_or_null() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (is_digit(peek_or_null())) {
        // all_zero records whether any significand digit, in the integer or the fraction part, is
        // nonzero; an overflowing exponent needs it.
        if (t_[i_] != '0') all_zero = false;
        ++i_;
        ++digits;
      }
      // A fraction needs at least one digit: "1." at the end of the text gives EOF, and "1.x"
      // gives "invalid number".
      if (digits == 0) {
        if (i_ < n_) return std::unexpected(err_peek("invalid number"));
        return std::unexpected(err_peek("EOF while parsing a value"));
      }
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      ++i_;
      bool positive_exp = true;
      if (peek_or_null() == '+') {
        ++i_;
      } else if (peek_or_null() == '-') {
        positive_exp = false;
        ++i_;
      }
      if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a value"));
      const unsigned char e0 = static_cast<unsigned char>(t_[i_++]);
      if (!is_digit(e0)) return std::unexpected(err_pos("invalid number"));
      std::int32_t exp = e0 - '0';
      bool exp_overflow = false;
      while (is_digit(peek_or_null())) {
        const int digit = t_[i_++] - '0';
        if (!exp_overflow) {
          constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
          if (exp > kMax / 10 || (exp == kMax / 10 && digit > kMax % 10)) {
            // An exponent beyond the int32 range is out of range only when it is positive and the
            // significand is nonzero. In every other case, for example "1e-99999999999" or
            // "0e99999999999", the result is a zero carrying the number's sign.
            if (!all_zero && positive_exp) return std::unexpected(err_pos("number out of range"));
            exp_overflow = true;
          } else {
            exp = exp * 10 + digit;
          }
        }
      }
      if (exp_overflow) {
        double zero = positive ? 0.0 : -0.0;
        Number n{Kind::Float, 0};
        std::memcpy(&n.bits, &zero, sizeof zero);
        return n;
      }
    }
    if (!is_float) {
      if (positive) return Number{Kind::Unsigned, significand};
      // The subtraction is done in unsigned arithmetic and then cast. With a significand of 2^63
      // this gives the int64 minimum, so "-9223372036854775808" stays Signed, while one more in
      // magnitude wraps to a non-negative value and falls through to a double.
      const auto neg = static_cast<std::int64_t>(0 - significand);  // two's complement negation
      if (neg >= 0) {
        // -0 and magnitudes beyond the signed range are doubles
        const double d = -static_cast<double>(significand);
        Number n{Kind::Float, 0};
        std::memcpy(&n.bits, &d, sizeof d);
        return n;
      }
      return Number{Kind::Signed, static_cast<std::uint64_t>(neg)};
    }
    // Exponents within the int32 range are left to strtod. For example, 1e400 becomes infinite and
    // is refused, while 1e-400 underflows without error.
    const double d = c_strtod(std::string(t_.substr(start, i_ - start)));
    if (std::isinf(d)) return std::unexpected(err_pos("number out of range"));
    Number n{Kind::Float, 0};
    std::memcpy(&n.bits, &d, sizeof d);
    return n;
  }

  // Reads a string after its opening quote into the string buffer; returns
  // (offset, length).
  std::expected<std::pair<std::uint64_t, std::uint32_t>, Error> string() {
    // seg marks the start of the current run of plain characters, which is copied in one append
    // when a quote or backslash ends it.
    std::string& out = doc_.strings;
    const std::size_t begin = out.size();
    std::size_t seg = i_;
    for (;;) {
      while (i_ < n_) {
        const unsigned char c = static_cast<unsigned char>(t_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a string"));
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        out.append(t_.substr(seg, i_ - seg));
        ++i_;
        // Validates the whole decoded string, including bytes produced by escapes, so raw invalid
        // UTF-8 is reported just past the closing quote.
        if (!valid_utf8(std::string_view(out).substr(begin))) {
          return std::unexpected(err_pos("invalid unicode code point"));
        }
        return std::pair<std::uint64_t, std::uint32_t>{begin, static_cast<std::uint32_t>(out.size() - begin)};
      }
      if (c == '\\') {
        out.append(t_.substr(seg, i_ - seg));
        ++i_;
        auto r = escape(out);
        if (!r) return std::unexpected(std::move(r.error()));
        seg = i_;
        continue;
      }
      ++i_;
      // i_ is advanced first, so the position names the control character itself by its one-based
      // column.
      return std::unexpected(err_pos("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }

  std::expected<void, Error> escape(std::string& out) {
    if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a string"));
    const char c = t_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return std::unexpected(err_pos("invalid escape"));
    }
    auto n1 = hex4();
    if (!n1) return std::unexpected(std::move(n1.error()));
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(err_pos("lone leading surrogate in hex escape"));
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
      push_utf8(out, *n1);
      return {};
    }
    if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a string"));
    if (t_[i_++] != '\\') return std::unexpected(err_pos("unexpected end of hex escape"));
    if (i_ == n_) return std::unexpected(err_pos("EOF while parsing a string"));
    if (t_[i_++] != 'u') return std::unexpected(err_pos("unexpected end of hex escape"));
    auto n2 = hex4();
    if (!n2) return std::unexpected(std::move(n2.error()));
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(err_pos("lone leading surrogate in hex escape"));
    push_utf8(out, (((*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
    return {};
  }

  std::expected<std::uint32_t, Error> hex4() {
    // With fewer than four characters left, the reader jumps to the end so that the EOF error is
    // placed at the end of the text.
    if (n_ - i_ < 4) {
      i_ = n_;
      return std::unexpected(err_pos("EOF while parsing a string"));
    }
    std::uint32_t v = 0;
    bool ok = true;
    // All four characters are consumed before any bad digit is reported, so "invalid escape" is
    // placed just past the four.
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(static_cast<unsigned char>(t_[i_ + k]));
      if (d < 0) ok = false;
      v = (v << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    if (!ok) return std::unexpected(err_pos("invalid escape"));
    return v;
  }

  std::string_view t_;
  std::size_t n_;
  std::size_t i_ = 0;
  Document& doc_;
  bool positions_;
  // Starting one above kMaxDepth lets kMaxDepth containers be open at once; the next opening
  // bracket brings the counter to zero and is refused.
  int remaining_depth_ = kMaxDepth + 1;
};

}  // namespace

// ---------------------------------------------------------------------------

Position position_of(std::string_view text, std::size_t at) {
  // Lines are one-based and columns count bytes since the line start. For example, in "{\n  x"
  // with at = 5 the line is 2 and the column is 3.
  at = std::min(at, text.size());
  std::size_t start_of_line = 0;
  auto nl = text.substr(0, at).rfind('\n');
  if (nl != std::string_view::npos) start_of_line = nl + 1;
  Position p;
  p.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + start_of_line, '\n'));
  p.column = at - start_of_line;
  return p;
}

std::string format_error(const Error& error, std::string_view text) {
  // Errors without an offset, such as "message too large" or record errors, are returned as plain
  // text.
  if (!error.at) return error.text;
  auto p = position_of(text, *error.at);
  return error.text + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

double Value::as_float() const {
  const auto& n = node();
  // Integers are converted to double, so an unsigned value above 2^53 may lose precision; Float
  // nodes are read back from their bit pattern.
  if (n.kind == Kind::Unsigned) return static_cast<double>(n.data);
  if (n.kind == Kind::Signed) return static_cast<double>(static_cast<std::int64_t>(n.data));
  double d;
  std::memcpy(&d, &n.data, sizeof d);
  return d;
}

std::string_view Value::as_string() const {
  const auto& n = node();
  // The view points into the Document's strings buffer and stays valid only while that Document
  // lives unchanged.
  return std::string_view(doc_->strings).substr(n.data, n.aux);
}

Value Value::next() const {
  const auto& n = node();
  // A container jumps past all its descendants and a scalar moves to the next index. Inside an
  // object this steps from a key to its value and from a value to the next key.
  if (n.kind == Kind::Array || n.kind == Kind::Object) return Value(doc_, static_cast<std::uint32_t>(n.data));
  return Value(doc_, index_ + 1);
}

// Gives the same texts peek_invalid_type builds, so type errors found while reading and during
// typed reading read alike.
std::string Value::describe() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return describe_number(Number{Kind::Unsigned, node().data});
    case Kind::Signed: return describe_number(Number{Kind::Signed, node().data});
    case Kind::Float: return describe_number(Number{Kind::Float, node().data});
    case Kind::String: return "string " + quote(as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "map";
}

nlohmann::json Value::to_json() const {
  // Depth is bounded by the reader's limit, so recursion here is bounded too.
  switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return as_bool();
    case Kind::Unsigned: return as_unsigned();
    case Kind::Signed: return as_signed();
    case Kind::Float: return as_float();
    case Kind::String: return std::string(as_string());
    case Kind::Array: {
      nlohmann::json arr = nlohmann::json::array();
      // Reserving size() avoids regrowth; elements are then visited through next(), which skips
      // each nested container whole.
      arr.get_ref<nlohmann::json::array_t&>().reserve(size());
      Value e = first();
      for (std::size_t i = 0; i < size(); ++i, e = e.next()) arr.push_back(e.to_json());
      return arr;
    }
    case Kind::Object: {
      nlohmann::json obj = nlohmann::json::object();
      Value k = first();
      for (std::size_t i = 0; i < size(); ++i) {
        Value v = k.next();
        // A repeated key in a plain object is not refused by the reader; this assignment keeps the
        // last value, and nlohmann::json sorts the keys.
        obj[std::string(k.as_string())] = v.to_json();
        k = v.next();
      }
      return obj;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

std::expected<Document, Error> parse_prefix(std::string_view text, std::size_t* end, bool with_positions) {
  // The size is checked before any allocation, so an oversized text costs nothing to refuse.
  if (text.size() > kMaxText) return std::unexpected(Error{"message too large", std::nullopt});
  Document doc;
  Parser p(text, doc, with_positions);
  auto r = p.parse_value();
  if (!r) return std::unexpected(std::move(r.error()));
  // Only the value is read. Anything after it is left for check_trailing or for the caller to
  // read, for example the next of several concatenated values.
  if (end) *end = p.offset();
  return doc;
}

std::expected<void, Error> check_trailing(std::string_view text, std::size_t end) {
  while (end < text.size() && is_ws(static_cast<unsigned char>(text[end]))) ++end;
  // The position is one past the first character that is not white space, the same convention as
  // err_peek.
  if (end < text.size()) return std::unexpected(Error{"trailing characters", std::min(text.size(), end + 1)});
  return {};
}

std::expected<Document, Error> parse_document(std::string_view text) {
  std::size_t end = 0;
  auto doc = parse_prefix(text, &end);
  if (!doc) return doc;
  if (auto t = check_trailing(text, end); !t) return std::unexpected(std::move(t.error()));
  return doc;
}

std::expected<Tagged, Error> parse_tagged(std::string_view text, const std::vector<std::string_view>& tags,
                                          std::string_view expecting, std::string_view tag_key) {
  if (text.size() > kMaxText) return std::unexpected(Error{"message too large", std::nullopt});
  // Record errors of a message carry no position: no spans needed.
  Tagged out;
  // Spans are off, so out.rest holds the root container and its contents without positions, with
  // the tag member or leading tag element left out.
  Parser p(text, out.rest, false);
  auto tag = p.parse_tagged(tags, expecting, tag_key);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Trailing text is checked only after a complete envelope, so a bad envelope is reported first.
  if (auto t = p.trailing(); !t) return std::unexpected(std::move(t.error()));
  out.tag = *tag;
  return out;
}

korvane::Result<nlohmann::json> read_json(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(format_error(doc.error(), text));
  // Node 0 is the root value, since the first node added by a successful read is the top-level
  // value.
  return Value(&*doc, 0).to_json();
}

// ---------------------------------------------------------------------------
// Error texts

std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out;
  // The sign is taken from signbit, so -0.0 prints as "-0.0" and the digit work below sees only
  // positive values.
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  if (d == 0.0) return out + "0.0";
  std::array<char, 64> buf{};
  // Scientific form from to_chars gives the shortest digits that read back to the same double.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  // sci: d[.ddd]e±XX
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int e10 = 0;
  // The '+' of the exponent is skipped because from_chars does not accept a leading plus sign.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), e10);
  // Plain positional digits, never an exponent: an integral value keeps ".0"
  // (1e20 reads "100000000000000000000.0", 1e-7 reads "0.0000001").
  const int length = static_cast<int>(digits.size());
  // For example, 1234.5 gives digits "12345" and e10 = 3, so kk is 4 and the text is "1234.5";
  // 0.05 gives digits "5" and kk = -1, so the text is "0.05".
  const int kk = e10 + 1;  // 10^(kk-1) <= d < 10^kk
  if (kk >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + v.describe() + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// Zero names give "there are no variants", two give "`a` or `b`", and three or more give "one of
// `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return tick(names[0]);
    case 2: return tick(names[0]) + " or " + tick(names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += tick(names[i]);
      }
      return out;
    }
  }
}

std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

// Uses the singular only for exactly one element; zero reads "0 elements in sequence".
std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

// ---------------------------------------------------------------------------
// Typed reading

std::unexpected<Error> ReadContext::fail(std::string text_, std::size_t at) const {
  // An offset is attached only when positioned is set; otherwise the error carries text only and
  // format_error prints it unchanged.
  Error e{std::move(text_), std::nullopt};
  if (positioned) e.at = at;
  return std::unexpected(std::move(e));
}

std::unexpected<Error> ReadContext::type_error(const Value& v, std::string_view expected) const {
  // A wrong container is reported at its opening bracket and a wrong scalar just past its end.
  return fail(invalid_type(v, expected), v.is_container() ? v.start() : v.end());
}

std::unexpected<Error> ReadContext::value_error(const Value& v, std::string_view unexpected,
                                                std::string_view expected) const {
  return fail(invalid_value(unexpected, expected), v.end());
}

Status read_value(const ReadContext& ctx, Value v, std::string& out) {
  // No conversion is attempted, so a number where a string is expected is a type error.
  if (v.kind() != Kind::String) return ctx.type_error(v, "a string");
  out.assign(v.as_string());
  return {};
}

Status read_value(const ReadContext& ctx, Value v, bool& out) {
  if (v.kind() != Kind::Bool) return ctx.type_error(v, "a boolean");
  out = v.as_bool();
  return {};
}

namespace {
// A value that is too large gives "invalid value". For example, 4294967296 read as u32 gives
// "invalid value: integer `4294967296`, expected u32". Any negative integer is also an invalid
// value, while a float such as 1.0 is an invalid type.
template <class U>
Status read_unsigned(const ReadContext& ctx, Value v, U& out, std::string_view name) {
  if (v.kind() == Kind::Unsigned) {
    if (v.as_unsigned() > std::numeric_limits<U>::max()) return ctx.value_error(v, v.describe(), name);
    out = static_cast<U>(v.as_unsigned());
    return {};
  }
  if (v.kind() == Kind::Signed) return ctx.value_error(v, v.describe(), name);
  return ctx.type_error(v, name);
}
}  // namespace

Status read_value(const ReadContext& ctx, Value v, std::uint32_t& out) { return read_unsigned(ctx, v, out, "u32"); }

Status read_value(const ReadContext& ctx, Value v, std::uint64_t& out) { return read_unsigned(ctx, v, out, "u64"); }

// Signed nodes are always negative, so they fit directly. An unsigned value above the int64
// maximum is an invalid value, and a float is an invalid type.
Status read_value(const ReadContext& ctx, Value v, std::int64_t& out) {
  if (v.kind() == Kind::Signed) {
    out = v.as_signed();
    return {};
  }
  if (v.kind() == Kind::Unsigned) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ctx.value_error(v, v.describe(), "i64");
    }
    out = static_cast<std::int64_t>(v.as_unsigned());
    return {};
  }
  return ctx.type_error(v, "i64");
}

Status read_value(const ReadContext& ctx, Value v, double& out) {
  // Any numeric kind is accepted, so integers are widened through as_float.
  if (v.kind() == Kind::Unsigned || v.kind() == Kind::Signed || v.kind() == Kind::Float) {
    out = v.as_float();
    return {};
  }
  return ctx.type_error(v, "f64");
}

Status read_value(const ReadContext&, Value v, nlohmann::json& out) {
  // Never fails: any value is accepted as it stands, with repeated object keys collapsed as
  // Value::to_json does.
  out = v.to_json();
  return {};
}

}  // namespace korvane::strict_json
