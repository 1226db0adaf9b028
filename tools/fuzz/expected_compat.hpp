/*
 * Provides the expected/unexpected vocabulary: an expected holds either a value or an error in one
 * std::variant, with the value at index 0 and the error at index 1, and has_value reads the
 * variant's index. A function returns an expected built from a value, from an unexpected wrapping
 * an error, or from the in_place/unexpect tags. Callers test it as a bool, then read it with
 * operator*, value() or error(). The void specialization keeps the same shape, with monostate as
 * its value.
 */
#pragma once
// A stand-in for std::expected for the fuzzing build only.
//
// The fuzzer needs clang (-fsanitize=fuzzer), and clang 14 with libstdc++ 12
// does not get <expected> (libstdc++ enables it only for compilers with full
// C++20 concepts). The agent itself is built with g++, which has the real one.
// This header is force-included (-include) into the fuzz target and defines
// nothing when the library already provides std::expected.
#include <version>

#if !defined(__cpp_lib_expected)
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Holds one error value until an expected takes it over. The constructor's constraints keep
// unexpected and in_place_t themselves from matching, so copies use the defaulted copy constructor
// instead of nesting one unexpected in another.
template <class E>
class unexpected {
 public:
  constexpr unexpected(const unexpected&) = default;
  constexpr unexpected(unexpected&&) = default;
  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected> && !is_same_v<remove_cvref_t<Err>, in_place_t> &&
             is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : e_(std::forward<Err>(e)) {}
  constexpr unexpected& operator=(const unexpected&) = default;
  constexpr unexpected& operator=(unexpected&&) = default;

  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};
// The parameter is taken by value, so it decays: unexpected(std::string("bad")) deduces
// unexpected<std::string>.
template <class E>
unexpected(E) -> unexpected<E>;

// Thrown by value() when there is no value, carrying a copy of the error.
template <class E>
class bad_expected_access : public exception {
 public:
  explicit bad_expected_access(E e) : e_(std::move(e)) {}
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
  const E& error() const& noexcept { return e_; }

 private:
  E e_;
};

// The explicit default constructor keeps a bare {} from converting to unexpect_t, so the
// error-in-place constructor is picked only when unexpect is named.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

namespace expected_compat_detail {
// Lets the value constructor reject unexpected<G>, so an unexpected always goes to the error
// constructors.
template <class T>
struct is_unexpected : false_type {};
template <class E>
struct is_unexpected<unexpected<E>> : true_type {};
}  // namespace expected_compat_detail

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // Value-initializes T, so expected<int, E>() holds 0.
  constexpr expected()
    requires is_default_constructible_v<T>
      : v_(in_place_index<0>) {}
  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  // Explicit exactly when U does not convert implicitly to T. It excludes the tag types and
  // unexpected, which have their own constructors.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !is_same_v<remove_cvref_t<U>, in_place_t> &&
             !is_same_v<remove_cvref_t<U>, unexpect_t> &&
             !expected_compat_detail::is_unexpected<remove_cvref_t<U>>::value && is_constructible_v<T, U>)
  constexpr explicit(!is_convertible_v<U, T>) expected(U&& v) : v_(in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
    requires is_constructible_v<E, G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(in_place_t, A&&... a) : v_(in_place_index<0>, std::forward<A>(a)...) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : v_(in_place_index<1>, std::forward<A>(a)...) {}

  constexpr expected& operator=(const expected&) = default;
  constexpr expected& operator=(expected&&) = default;

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // These do not check the state: std::get throws std::bad_variant_access when an error is held.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }

  // Copies the error into the thrown bad_expected_access.
  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  // Returns a copy. For example, expected<int, std::string>(unexpect, "x").value_or(7) gives 7.
  template <class U>
  constexpr T value_or(U&& u) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(u));
  }

  // On an expected holding a value, std::get<1> throws std::bad_variant_access.
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // Every constructor names the alternative with in_place_index, so T and E may be the same type.
  variant<T, E> v_;
};

// The value is a monostate, so operator* does nothing and value() only checks.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() noexcept : v_(in_place_index<0>) {}
  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
    requires is_constructible_v<E, G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}
  constexpr explicit expected(in_place_t) noexcept : v_(in_place_index<0>) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : v_(in_place_index<1>, std::forward<A>(a)...) {}

  constexpr expected& operator=(const expected&) = default;
  constexpr expected& operator=(expected&&) = default;

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  // Returns nothing; it exists only to throw when an error is held.
  constexpr void value() const {
    if (!has_value()) throw bad_expected_access<E>(error());
  }

  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  variant<monostate, E> v_;
};

}  // namespace std
#endif
