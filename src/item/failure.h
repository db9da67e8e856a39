// A failure as a value: what a core function returns in place of its result
// when it cannot give one, for the front end or the command that handles
// the user's action to tell, once. A core function never tells the user
// itself where its caller may not want the message (a look-up that may
// fail without harm, a worker's thread).
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarnel {

struct Failure {
    std::string message;  // the text to tell, spelled as the user reads it
};

// A value of T, or the Failure that kept it from being made. A function
// with no value to give returns std::optional<Failure>: nothing when it
// did what it was asked.
template <typename T>
class Result {
public:
    Result(T value) : held_(std::move(value)) {}
    Result(Failure failure) : held_(std::move(failure)) {}
    // A result of a narrower type passed on as it is (a FileDevice opened
    // for a BlockDevice).
    template <typename U>
        requires(!std::same_as<U, T> && std::convertible_to<U, T>)
    Result(Result<U> other)
        : held_(other.ok() ? std::variant<T, Failure>(T(std::move(*other))) : std::variant<T, Failure>(other.failure()))
    {
    }

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(held_); }
    const T& operator*() const { return std::get<0>(held_); }
    T* operator->() { return &std::get<0>(held_); }
    const T* operator->() const { return &std::get<0>(held_); }
    const Failure& failure() const { return std::get<1>(held_); }
    // The value, or nothing (its failure dropped): for a caller to whom the
    // reason does not matter.
    std::optional<T> value() && { return ok() ? std::optional<T>(std::move(**this)) : std::nullopt; }

private:
    std::variant<T, Failure> held_;
};

}  // namespace quarnel
