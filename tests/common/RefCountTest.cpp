/*
 * Tests the reference counting shared by the common classes. On a ConstRef, copy() hands back the
 * same object with one more reference and destroy() drops one; the last destroy runs destruct()
 * once and then deletes, unless destruct() took a new reference. A virtual base reached along two
 * paths keeps a single count, and concurrent copy/destroy pairs never reach zero early.
 * auto_destroy with take_ref holds its own reference for a scope. SharedRef copies report isLast
 * until one holder is left, and KRALock is recursive for its owner and exclusive for other
 * threads.
 */
#include "common/AutoDestroy.h"
#include "common/ConstRef.h"
#include "common/KRALock.h"
#include "common/SharedRef.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Records destruct() calls and deletions in separate counters so a test can tell them apart; while
// resurrect is above zero, destruct() takes a fresh reference with copy() and stores it in *keep.
struct Counted : virtual ConstRef {
    std::atomic<int>* destructs;
    std::atomic<int>* deletes;
    int resurrect = 0;
    const ConstRef** keep = nullptr;
    Counted(std::atomic<int>* d, std::atomic<int>* x) : destructs(d), deletes(x) {}
    ~Counted() override { ++*deletes; }
    void destruct() override
    {
        ++*destructs;
        // With resurrect at 1, the first drop to zero revives the object and the next one finds 0
        // here and lets deletion go ahead.
        if (resurrect > 0) {
            --resurrect;
            *keep = copy();
        }
    }
};

// Virtual inheritance at every step leaves Both with one ConstRef subobject, reached through
// either Left or Right.
struct Diamond : virtual ConstRef {};
struct Left : virtual Diamond {};
struct Right : virtual Diamond {};
struct Both : Left, Right {};

struct Handle : SharedRef {
    int* freed;
    explicit Handle(int* f) : freed(f) {}
    Handle(const Handle& other) = default;
    // Only the holder that isLast when it goes counts the resource as freed, so any number of
    // copies frees it once.
    ~Handle() override
    {
        if (isLast())
            ++*freed;
    }
    // The copy shares state with this Handle, as the isLast checks in LastHolderFreesTheResource
    // show.
    SharedRef* copy() const override { return new Handle(*this); }
};

} // namespace

TEST(ConstRef, DestroyRunsDestructOnceThenDeletes)
{
    struct Case {
        int copies;
        int destroys;
    };
    // Case{0,1}: the only reference is dropped by one destroy. Case{2,3}: two copies add two
    // references, so the first two destroys leave the object alive and the third destructs and
    // deletes it.
    for (Case c : {Case{0, 1}, Case{2, 3}}) {
        std::atomic<int> destructs{0}, deletes{0};
        Counted* object = new Counted(&destructs, &deletes);
        for (int i = 0; i < c.copies; ++i)
            EXPECT_EQ(object, dynamic_cast<const Counted*>(object->copy()));
        for (int i = 0; i < c.destroys - 1; ++i)
            object->destroy();
        EXPECT_EQ(0, destructs.load());
        object->destroy();
        EXPECT_EQ(1, destructs.load());
        EXPECT_EQ(1, deletes.load());
    }
}

TEST(ConstRef, CopyInsideDestructResurrects)
{
    std::atomic<int> destructs{0}, deletes{0};
    const ConstRef* kept = nullptr;
    Counted* object = new Counted(&destructs, &deletes);
    // One resurrection: the first drop to zero runs destruct() but, because destruct() copied the
    // object into kept, it does not delete it (1 destruct, 0 deletes).
    object->resurrect = 1;
    object->keep = &kept;
    object->destroy();
    EXPECT_EQ(1, destructs.load());
    EXPECT_EQ(0, deletes.load());
    ASSERT_EQ(static_cast<const ConstRef*>(object), kept);
    // Dropping the revived reference reaches zero again; destruct() runs a second time with
    // resurrect now 0, and deletion follows (2 and 1).
    kept->destroy();
    EXPECT_EQ(2, destructs.load());
    EXPECT_EQ(1, deletes.load());
}

TEST(ConstRef, VirtualBaseReachedTwiceHasOneCount)
{
    Both* object = new Both;
    Left& left = *object;
    Right& right = *object;
    // A copy through Left and a destroy through Right cancel out only if both paths share one
    // count; the object is then deleted exactly by the last destroy.
    left.copy();
    right.destroy();
    object->destroy(); // deleted here; ASan reports a leak or double free otherwise
}

TEST(ConstRef, ConcurrentCopyAndDestroyDestructOnce)
{
    std::atomic<int> destructs{0}, deletes{0};
    Counted* object = new Counted(&destructs, &deletes);
    std::vector<std::thread> threads;
    // The test's own reference keeps the count at one or more throughout, so no copy/destroy pair
    // of the eight threads may reach zero; destruct must first run at the final destroy.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 100000; ++i) {
                object->copy();
                object->destroy();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, destructs.load());
    object->destroy();
    EXPECT_EQ(1, destructs.load());
    EXPECT_EQ(1, deletes.load());
}

// What a taking holder is for: a call inside its scope drops every other
// reference, and the object still stands until the scope ends.
TEST(AutoDestroy, TakenReferenceOutlivesTheOwnersRelease)
{
    std::atomic<int> destructs{0}, deletes{0};
    Counted* object = new Counted(&destructs, &deletes);
    {
        // take_ref adds a reference for the holder instead of adopting the caller's.
        auto_destroy<Counted> hold(object, take_ref);
        EXPECT_EQ(object, hold.get());
        // With the owner's reference gone, the holder's is the only one left, so nothing is
        // destructed yet.
        object->destroy(); // the owner lets go, as a finishing handler does
        EXPECT_EQ(0, destructs.load());
        EXPECT_EQ(0, deletes.load());
    }
    EXPECT_EQ(1, destructs.load());
    EXPECT_EQ(1, deletes.load());
}

// Taking leaves the caller's reference the caller's, and a taken reference
// can be handed on like an adopted one; nothing is taken from null.
TEST(AutoDestroy, TakingAddsExactlyOneReference)
{
    std::atomic<int> destructs{0}, deletes{0};
    Counted* object = new Counted(&destructs, &deletes);
    {
        // Taking and then dropping at scope end leaves the count where it was.
        auto_destroy<Counted> hold(object, take_ref);
    }
    {
        // A null pointer is held as null and nothing is destroyed at scope end.
        auto_destroy<Counted> none(nullptr, take_ref);
    }
    EXPECT_EQ(0, destructs.load());
    Counted* handed = nullptr;
    {
        auto_destroy<Counted> hold(object, take_ref);
        // release() gives up the holder's reference without destroying it; the caller now owns
        // that reference.
        handed = hold.release();
    }
    EXPECT_EQ(object, handed);
    {
        // The adopting form takes over the handed reference and drops it at scope end, bringing
        // the count back to one.
        auto_destroy<Counted> adopt(handed);
    }
    EXPECT_EQ(0, destructs.load());
    // Only the test's original reference is left, so this destroy finishes the object.
    object->destroy();
    EXPECT_EQ(1, destructs.load());
    EXPECT_EQ(1, deletes.load());
}

TEST(SharedRef, LastHolderFreesTheResource)
{
    int freed = 0;
    Handle* first = new Handle(&freed);
    EXPECT_TRUE(first->isLast());
    SharedRef* second = first->copy();
    EXPECT_FALSE(first->isLast());
    EXPECT_FALSE(second->isLast());
    // second still shares the resource, so first's destructor does not count it freed.
    delete first;
    EXPECT_EQ(0, freed);
    EXPECT_TRUE(second->isLast());
    delete second;
    EXPECT_EQ(1, freed);
}

TEST(KRALock, RecursiveAndExclusive)
{
    KRALock lock;
    // lock() returns 0 on success; a second lock by the same thread succeeds instead of blocking.
    ASSERT_EQ(0, lock.lock());
    ASSERT_EQ(0, lock.lock());
    std::atomic<bool> taken{false};
    std::thread other([&] {
        // The guard blocks here as long as the main thread holds any level of the lock.
        KRALockGuard guard(lock);
        taken = true;
    });
    // One unlock leaves one level held, so after 50 ms the other thread still has not entered.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load());
    // The last unlock frees the lock; the other thread takes it, sets taken and ends.
    lock.unlock();
    other.join();
    EXPECT_TRUE(taken.load());
}
