#include "foundation/ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Counted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() { ++*deaths; }
    int* deaths;
};

TEST(Ptr, LastOfAnyReleaseOrderFreesOnce)
{
    std::vector<size_t> order(6);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(1);
    for (int round = 0; round < 20; ++round) {
        int deaths = 0;
        auto handles = std::make_unique<std::vector<ptr<Counted>>>();
        handles->emplace_back(new Counted(&deaths));
        for (size_t i = 1; i < order.size(); ++i)
            handles->push_back((*handles)[i - 1]);
        std::vector<std::unique_ptr<ptr<Counted>>> owned;
        for (auto& h : *handles)
            owned.push_back(std::make_unique<ptr<Counted>>(h));
        handles.reset();
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(deaths, 0);
            owned[order[i]].reset();
        }
        EXPECT_EQ(deaths, 1);
    }
}

TEST(Ptr, UniqueAndNull)
{
    int deaths = 0;
    ptr<Counted> first(new Counted(&deaths));
    EXPECT_TRUE(first.unique());
    {
        ptr<Counted> second(first);
        EXPECT_FALSE(first.unique());
        EXPECT_FALSE(second.unique());
    }
    EXPECT_TRUE(first.unique());

    ptr<Counted> empty;
    ptr<Counted> copy_of_empty(empty);
    EXPECT_TRUE(copy_of_empty.null());
    EXPECT_TRUE(copy_of_empty.unique());
    EXPECT_EQ(deaths, 0);
}

TEST(Ptr, Assignment)
{
    int a_deaths = 0, b_deaths = 0;
    ptr<Counted> a(new Counted(&a_deaths));
    ptr<Counted>& same = a;
    a = same; // self-assignment
    EXPECT_EQ(a_deaths, 0);
    EXPECT_FALSE(a.null());

    ptr<Counted> b(new Counted(&b_deaths));
    ptr<Counted> shares_a(a);
    b = a; // b was sole owner: its object goes
    EXPECT_EQ(b_deaths, 1);
    shares_a = b; // same object on both sides: it survives
    EXPECT_EQ(a_deaths, 0);

    ptr<Counted> c(new Counted(&b_deaths));
    ptr<Counted> d(c);
    c = a; // c shared its object: only leaves that ring
    EXPECT_EQ(b_deaths, 1);
    EXPECT_TRUE(d.unique());
    ptr<Counted> empty;
    d = empty;
    EXPECT_EQ(b_deaths, 2);
    EXPECT_TRUE(d.null());
}

// A node that owns a handle to another node, as data-set nodes own their
// items: assigning a node's own child to the node's only handle must not
// read the child after freeing the node.
struct Node {
    explicit Node(int* deaths) : deaths(deaths) {}
    ~Node() { ++*deaths; }
    int* deaths;
    ptr<Node> child;
};

TEST(Ptr, AssignFromInsideTheReleasedObject)
{
    int deaths = 0;
    ptr<Node> parent(new Node(&deaths));
    parent->child = ptr<Node>(new Node(&deaths));
    Node* child = parent->child.get();
    parent = parent->child;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(parent.get(), child);
    EXPECT_TRUE(parent.unique());
}

void CountingDeleter(Counted* object)
{
    ++*object->deaths;
    ++*object->deaths; // marks that the deleter, not delete, ran
    ::operator delete(object);
}

TEST(Ptr, DeleterAndCharArrays)
{
    int deaths = 0;
    {
        ptr<Counted> handle(static_cast<Counted*>(::operator new(sizeof(Counted))));
        new (handle.get()) Counted(&deaths);
        handle.set_deleter(&CountingDeleter);
        ptr<Counted> copy(handle);
    }
    EXPECT_EQ(deaths, 2);

    // Released with delete[]: AddressSanitizer reports a mismatch otherwise.
    ptr<char> buffer(new char[64]);
    ptr<char> copy(buffer);
    buffer = ptr<char>(new char[8]);
}

struct SafeNode {
    thread_safe_ptr<SafeNode> child;
};

TEST(ThreadSafePtr, ConcurrentCopiesAndReleases)
{
    // Chains of nodes whose destruction releases further handles of the same
    // type while other threads copy and drop handles of that type.
    thread_safe_ptr<SafeNode> shared(new SafeNode);
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                thread_safe_ptr<SafeNode> copy(shared);
                std::vector<thread_safe_ptr<SafeNode>> more(4, copy);
                thread_safe_ptr<SafeNode> chain(new SafeNode);
                chain->child = thread_safe_ptr<SafeNode>(new SafeNode);
                chain->child->child = copy;
                more[1] = chain;
                EXPECT_FALSE(copy.unique());
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(shared.unique());
    EXPECT_EQ(&thread_safe_ptr<SafeNode>::SafePtrMutex(), &thread_safe_ptr<SafeNode>::SafePtrMutex());
}

} // namespace
