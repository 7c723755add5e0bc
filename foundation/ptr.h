// Shared handles, reference-linked: every handle that shares one object is a
// member of a ring of co-owners and the last one to leave frees the object.
// No control block, no count: a copy is four pointer writes.
//
//   ptr<T>              for objects one thread at a time uses; no locking.
//   thread_safe_ptr<T>  every ring change and query under SafePtrMutex(),
//                       one recursive mutex per T; the object itself is not
//                       guarded.
//
// ptr<char> holds a buffer allocated with new[] and frees it with delete[].
#pragma once

#include <type_traits>

#include "foundation/mutex.h"

namespace zan {

template <class T>
class ptr_interface {
public:
    using deleter_type = void (*)(T*);

    virtual void dummy() = 0;
    virtual ~ptr_interface() = default;
    // Whether this handle is the only owner (also true when it holds nothing).
    virtual bool unique() const { return alone(); }
    // Whether this handle holds no object.
    virtual bool null() const { return m_object == nullptr; }

    // The object, untested: check null() first where a handle may be empty.
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }

    // Sets the release for the whole ring; none means delete (delete[] for
    // char). Call right after construction, before the handle is shared.
    void set_deleter(deleter_type deleter) { m_deleter = deleter; }

protected:
    ptr_interface() = default;
    explicit ptr_interface(T* object) : m_object(object)
    {
        if (object)
            m_next = m_previous = this;
    }
    ptr_interface(const ptr_interface&) = delete;
    ptr_interface& operator=(const ptr_interface&) = delete;

    // Joins source's ring directly before source; holds nothing when the
    // source holds nothing.
    void join(const ptr_interface& source)
    {
        m_object = source.m_object;
        m_deleter = source.m_deleter;
        if (source.m_object == nullptr) {
            m_next = m_previous = nullptr;
            return;
        }
        auto* s = const_cast<ptr_interface*>(&source);
        m_next = s;
        m_previous = s->m_previous;
        s->m_previous->m_next = this;
        s->m_previous = this;
    }

    // Leaves the ring; returns the object to release when this handle was
    // its last owner (the caller frees it, possibly after taking a share of
    // something the object owns).
    T* leave()
    {
        T* to_release = nullptr;
        if (m_object != nullptr) {
            // Not the virtual unique(): the locking handle already holds its
            // mutex here, and taking it again costs on every release.
            if (alone()) {
                to_release = m_object;
            } else {
                m_next->m_previous = m_previous;
                m_previous->m_next = m_next;
            }
        }
        m_object = nullptr;
        m_next = m_previous = nullptr;
        return to_release;
    }

    static void release(T* object, deleter_type deleter)
    {
        if (object == nullptr)
            return;
        if (deleter != nullptr)
            deleter(object);
        else if constexpr (std::is_same_v<T, char>)
            delete[] object;
        else
            delete object;
    }

    // Lets go of the current object and joins source's ring. The old object
    // is freed last, so a source that lives inside it stays valid.
    void assign(const ptr_interface& source)
    {
        if (&source == this)
            return;
        const deleter_type old_deleter = m_deleter;
        T* old = leave();
        join(source);
        release(old, old_deleter);
    }

    void destroy()
    {
        const deleter_type deleter = m_deleter;
        release(leave(), deleter);
    }

private:
    bool alone() const { return m_next == nullptr || m_next == this; }

    T* m_object = nullptr;
    deleter_type m_deleter = nullptr;
    ptr_interface* m_next = nullptr;
    ptr_interface* m_previous = nullptr;
};

template <class T>
class ptr : public ptr_interface<T> {
public:
    ptr() = default;
    explicit ptr(T* object) : ptr_interface<T>(object) {}
    ptr(const ptr& source) : ptr_interface<T>() { this->join(source); }
    ptr& operator=(const ptr& source)
    {
        this->assign(source);
        return *this;
    }
    ~ptr() override { this->destroy(); }

    void dummy() override {}
};

template <class T>
class thread_safe_ptr : public ptr_interface<T> {
public:
    thread_safe_ptr() = default;
    // A new handle shares nothing yet, so it takes no lock.
    explicit thread_safe_ptr(T* object) : ptr_interface<T>(object) {}
    thread_safe_ptr(const thread_safe_ptr& source) : ptr_interface<T>()
    {
        ScopedLock lock(SafePtrMutex());
        this->join(source);
    }
    thread_safe_ptr& operator=(const thread_safe_ptr& source)
    {
        ScopedLock lock(SafePtrMutex());
        this->assign(source);
        return *this;
    }
    ~thread_safe_ptr() override
    {
        // Released under the lock: the object's destructor may drop further
        // handles of this type, which take the (recursive) mutex again.
        ScopedLock lock(SafePtrMutex());
        this->destroy();
    }

    void dummy() override {}
    bool unique() const override
    {
        ScopedLock lock(SafePtrMutex());
        return ptr_interface<T>::unique();
    }
    bool null() const override
    {
        ScopedLock lock(SafePtrMutex());
        return ptr_interface<T>::null();
    }

    // The one mutex of every handle of this T. Built on first use and never
    // destroyed, so handles released by other statics at exit still lock it.
    static MutexInterface& SafePtrMutex()
    {
        static MutexInterface* l_Mutex = new MutexInterface;
        return *l_Mutex;
    }
};

} // namespace zan

using zan::ptr;
using zan::ptr_interface;
using zan::thread_safe_ptr;
