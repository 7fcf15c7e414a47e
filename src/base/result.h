#pragma once

// Result<T, E>: the value of an operation or the failure that prevented it,
// always exactly one of the two. Every layer says "value or failure" this way.
//
//   Result<Listener, SocketFailure> listenUdp(std::int64_t port);
//   ...
//   return Failed{SocketFailure{...}};    // the failure half
//   return Listener{...};                 // the value half
//
//   const auto opened = listenUdp(port);
//   if (!opened) { report(opened.error()); return; }
//   use(opened->local);
//
// The names follow std::optional and C++23's std::expected. Reading the half
// that is not there is a programming error; it ends the process at once
// (std::abort) instead of reading a value that does not exist.
// Result<void, E> is the outcome of an operation that gives nothing back.

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The failure half of a Result, named where an operation gives up so that a
// failure can never be mistaken for a value, even when both have one type.
template <typename E>
struct Failed {
  E error;
};
template <typename E>
Failed(E) -> Failed<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<kValue>, std::move(value)) {}
  template <typename G>
  requires std::is_constructible_v<E, G> Result(Failed<G> failed)
      : state_(std::in_place_index<kError>, std::move(failed.error)) {}

  bool has_value() const { return state_.index() == kValue; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return get<kValue>(state_); }
  const T& value() const& { return get<kValue>(state_); }
  T&& value() && { return std::move(get<kValue>(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return get<kError>(state_); }

  bool operator==(const Result&) const = default;

 private:
  static constexpr std::size_t kValue = 0;
  static constexpr std::size_t kError = 1;

  // The half at `Index`, which must be the one held.
  template <std::size_t Index, typename State>
  static auto& get(State& state) {
    auto* held = std::get_if<Index>(&state);
    if (held == nullptr) {
      std::abort();
    }
    return *held;
  }

  // Indexed rather than typed, so that T and E may be the same type.
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  // Success.
  Result() = default;
  template <typename G>
  requires std::is_constructible_v<E, G> Result(Failed<G> failed)
      : failure_(std::move(failed.error)) {}

  bool has_value() const { return !failure_.has_value(); }
  explicit operator bool() const { return has_value(); }

  const E& error() const {
    if (!failure_.has_value()) {
      std::abort();
    }
    return *failure_;
  }

  bool operator==(const Result&) const = default;

 private:
  std::optional<E> failure_;
};

}  // namespace base
