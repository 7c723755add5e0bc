// fastdelegate::FastDelegate1: a call target with one parameter, bound to a
// plain function or to an object and one of its member functions, held by
// value in a few words (no allocation), so it can sit in a static slot that
// is never constructed or destroyed at run time.
#pragma once

#include <cassert>
#include <cstring>
#include <utility>

namespace fastdelegate {

template <class Param1, class RetType>
class FastDelegate1 {
public:
    using StaticFunction = RetType (*)(Param1);

    // Empty: bound to nothing.
    constexpr FastDelegate1() = default;
    // Bound to a plain function; a null function gives an empty delegate.
    FastDelegate1(StaticFunction function)
        : m_function(function), m_invoke(function ? &InvokeStaticFunction : nullptr)
    {
    }
    // Bound to object->method; the object is not owned and must outlive
    // every call.
    template <class X, class Y>
    FastDelegate1(Y* object, RetType (X::*method)(Param1))
    {
        Bind<X>(static_cast<X*>(object), method);
    }
    template <class X, class Y>
    FastDelegate1(const Y* object, RetType (X::*method)(Param1) const)
    {
        Bind<const X>(static_cast<const X*>(object), method);
    }

    // True when bound to nothing.
    bool empty() const { return m_invoke == nullptr; }
    void clear() { *this = FastDelegate1(); }

    // Calls the target; the delegate must not be empty.
    RetType operator()(Param1 argument) const
    {
        assert(!empty());
        return m_invoke(*this, std::forward<Param1>(argument));
    }

private:
    using Invoker = RetType (*)(const FastDelegate1&, Param1);
    // Room for any member-function pointer of the ABIs we build on (two
    // words); checked where one is stored.
    static constexpr std::size_t MethodSize = 2 * sizeof(void*);

    template <class X, class Method>
    void Bind(X* object, Method method)
    {
        static_assert(sizeof(Method) <= MethodSize, "member-function pointer too large");
        if (!object || !method)
            return;
        m_object = const_cast<void*>(static_cast<const void*>(object));
        std::memcpy(m_method, &method, sizeof(Method));
        m_invoke = &InvokeMethod<X, Method>;
    }

    static RetType InvokeStaticFunction(const FastDelegate1& self, Param1 argument)
    {
        return self.m_function(std::forward<Param1>(argument));
    }

    template <class X, class Method>
    static RetType InvokeMethod(const FastDelegate1& self, Param1 argument)
    {
        Method method;
        std::memcpy(&method, self.m_method, sizeof(Method));
        return (static_cast<X*>(self.m_object)->*method)(std::forward<Param1>(argument));
    }

    void* m_object = nullptr;
    StaticFunction m_function = nullptr;
    alignas(void*) unsigned char m_method[MethodSize] = {};
    Invoker m_invoke = nullptr;
};

} // namespace fastdelegate
