#include "framework/nesting.hpp"

#include <vector>

namespace fw {

std::string nesting_limit_text() { return "deeper than " + std::to_string(kMaxValueNesting) + " levels"; }

bool text_nests_deeper(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool value_nests_deeper(const nlohmann::ordered_json& value, int limit) {
  if (!value.is_array() && !value.is_object()) return false;
  if (limit <= 0) return true;
  for (const auto& child : value)
    if (value_nests_deeper(child, limit - 1)) return true;
  return false;
}

namespace {

using json = nlohmann::ordered_json;

// Builds the value from the reader's events as they come, with a stack of the open arrays
// and objects, and skips (counting levels) every array or object that starts beyond the
// limit. A member of the whole value that lost such a part, or in which the text stops
// being JSON, is not what the text holds: it is taken out again.
class BoundedBuilder {
 public:
  BoundedBuilder(BoundedJson& out, int limit) : out_(out), limit_(limit) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (skipped_ == 0) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) {
    if (open_.size() > 1) drop_open_member();
    return false;
  }

 private:
  // Places a value in the innermost open array or object (or as the whole value).
  json* place(json v) {
    if (open_.empty()) {
      out_.value = std::move(v);
      return &out_.value;
    }
    json& in = *open_.back();
    if (in.is_array()) {
      in.push_back(std::move(v));
      return &in.back();
    }
    json& slot = in[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    if (skipped_ == 0) place(std::move(v));
    return true;
  }
  bool open(json empty) {
    if (skipped_ > 0 || static_cast<int>(open_.size()) >= limit_) {
      ++skipped_;
      out_.too_deep = true;
      if (open_.size() > 1) member_cut_ = true;
    } else {
      if (open_.size() == 1) open_member_ = key_;
      open_.push_back(place(std::move(empty)));
    }
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else if (open_.size() == 2 && member_cut_) {
      drop_open_member();
    } else {
      open_.pop_back();
    }
    return true;
  }
  // Takes the open member (open_[1], the last one placed) out of the whole value.
  void drop_open_member() {
    json& whole = *open_.front();
    if (whole.is_array())
      whole.erase(whole.size() - 1);
    else
      whole.erase(open_member_);
    open_.resize(1);
    member_cut_ = false;
  }

  BoundedJson& out_;
  const int limit_;
  std::vector<json*> open_;  // each points into the one before it, which no longer grows
  json::string_t key_;
  json::string_t open_member_;  // the key of open_[1] where the whole value is an object
  bool member_cut_ = false;     // open_[1] lost a part too deep
  std::size_t skipped_ = 0;
};

}  // namespace

BoundedJson parse_within(std::string_view text, int limit) {
  BoundedJson out;
  out.value = json(json::value_t::discarded);
  BoundedBuilder builder(out, limit);
  // The reader takes a NUL byte for the end of its input, and would call a text complete
  // that goes on after one. A NUL is never JSON (outside a text it is no token, inside one
  // a raw control character): the text stops being JSON there, and only what comes before
  // it is read.
  const auto nul = text.find('\0');
  out.complete = json::sax_parse(text.substr(0, nul), &builder) && nul == std::string_view::npos;
  return out;
}

}  // namespace fw
