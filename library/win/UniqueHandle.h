#pragma once
// One movable owner for every kind of Windows handle. A kind is named by its
// traits: the handle type, the value that means "none" and the call that
// closes it. Every acquisition has exactly one owner, so each early return
// frees what was taken; release() hands the handle on without closing it.

#include <utility>

template <class Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : held(value) {}
    UniqueHandle(UniqueHandle&& other) noexcept : held(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Value get() const { return held; }
    bool valid() const { return held != Traits::invalid(); }
    explicit operator bool() const { return valid(); }

    // The handle, no longer owned; the owner holds none.
    Value release() { return std::exchange(held, Traits::invalid()); }
    // Closes the held handle (if any) and owns value instead.
    void reset(Value value = Traits::invalid())
    {
        Value old = std::exchange(held, value);
        if (old != Traits::invalid())
            Traits::close(old);
    }
    // For calls that return a handle through a pointer: closes the held one
    // first.
    Value* out()
    {
        reset();
        return &held;
    }

private:
    Value held = Traits::invalid();
};

// Traits for the common case of a handle type, its "none" value and its close
// call; Invalid is a function so that pointer values like INVALID_HANDLE_VALUE
// can serve.
template <class Type, Type (*Invalid)(), auto Close>
struct HandleTraits {
    using Value = Type;
    static Value invalid() { return Invalid(); }
    static void close(Value value) { Close(value); }
};

template <class Type>
constexpr Type nullHandle()
{
    return Type{};
}
