// The per-thread registry and the module's load notifications.
#include <algorithm>
#include <functional>
#include <memory>
#include "runtime/registry.h"
#include "testkit/harness.h"
#include "testkit/threads.h"

// Declared here so that the last test can call the module's entry point by hand. The tests use
// reason 1 for a process attachment, 0 for a process detachment and 2 for a thread attachment.
ORV_EXTERN_C int32_t ORV_STDCALL DllMain(void* instance, uint32_t reason, void* reserved);
MP_INTERNAL int32_t ORV_STDCALL moduleAttachCount();

namespace {

// One call of a node's destructor. The thread is kept as well as the payload because an entry must
// be destroyed on the thread whose end causes it.
struct Destroyed {
    uint32_t payload;
    uint32_t onThread;
};
// Guards destroyed, which is filled from whichever thread runs the destructor, often not the
// test's own.
std::mutex destroyedMutex;
std::vector<Destroyed> destroyed;

// The destructor most nodes here are created with. It appends, so the list also shows the order of
// the calls. It takes destroyedMutex, so no test may hold that mutex across a registry call that
// can destroy an entry.
int32_t ORV_STDCALL recordDestroyed(uint32_t payload) {
    std::lock_guard<std::mutex> lock(destroyedMutex);
    destroyed.push_back({payload, currentThreadId()});
    return 0;
}

// Returns a copy made under the lock, so a test can compare it while other threads are still able
// to add to the list.
std::vector<uint32_t> destroyedPayloads() {
    std::lock_guard<std::mutex> lock(destroyedMutex);
    std::vector<uint32_t> payloads;
    for (auto& d : destroyed) payloads.push_back(d.payload);
    return payloads;
}

class Registry : public KernelTest {
protected:
    // The list is global and would otherwise carry the payloads of the previous test into this
    // one.
    void SetUp() override {
        KernelTest::SetUp();
        std::lock_guard<std::mutex> lock(destroyedMutex);
        destroyed.clear();
    }
};

TEST_F(Registry, HandlesThatNameNoListedNodeAreRefused) {
    EXPECT_EQ(registryGetPayload(kNoNode), 0u);
    EXPECT_EQ(registrySetPayload(kNoNode, 5), 0);
    EXPECT_EQ(registryDestroyNode(kNoNode), 0);

    int32_t node = registryCreateNode(recordDestroyed);
    ASSERT_NE(node, kNoNode);
    ASSERT_EQ(registrySetPayload(node, 11), 1);
    ASSERT_EQ(registryDestroyNode(node), 1);
    EXPECT_EQ(destroyedPayloads(), std::vector<uint32_t>{11});
    // The destroyed node's handle does no harm.
    EXPECT_EQ(registryGetPayload(node), 0u);
    EXPECT_EQ(registrySetPayload(node, 12), 0);
    EXPECT_EQ(registryDestroyNode(node), 0);
    // Still a single 11: a second destroy through the old handle must not run the destructor
    // again.
    EXPECT_EQ(destroyedPayloads(), std::vector<uint32_t>{11});
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

TEST_F(Registry, ASecondPayloadReplacesTheFirstWithoutDestroyingIt) {
    int32_t node = registryCreateNode(recordDestroyed);
    ASSERT_EQ(registrySetPayload(node, 1), 1);
    // Taken after the first payload, whose entry had to be allocated. The second payload must
    // reuse that entry, so the count may not move.
    int32_t entries = kernelTestCount(kernelServiceAllocZeroed);
    ASSERT_EQ(registrySetPayload(node, 2), 1);
    EXPECT_EQ(kernelTestCount(kernelServiceAllocZeroed), entries) << "no second entry";
    EXPECT_EQ(registryGetPayload(node), 2u);
    EXPECT_TRUE(destroyedPayloads().empty());
    EXPECT_EQ(registryDestroyNode(node), 1);
    // Only the payload in place at the end is destroyed. The replaced 1 is never passed to the
    // destructor, so whoever replaces a payload has to deal with the old value.
    EXPECT_EQ(destroyedPayloads(), std::vector<uint32_t>{2});
}

TEST_F(Registry, EachThreadSeesItsOwnPayloadAndItsEndDestroysOnlyItsEntry) {
    int32_t node = registryCreateNode(recordDestroyed);
    ASSERT_EQ(registrySetPayload(node, 100), 1);  // keeps the node alive across the threads' ends
    uint32_t seenByThread = 0, threadTag = 0;
    runOnThread([&] {
        // A payload is looked up for the calling thread: the node exists and holds 100 for its
        // creator, yet this thread gets 0 until it sets its own.
        EXPECT_EQ(registryGetPayload(node), 0u);
        ASSERT_EQ(registrySetPayload(node, 200), 1);
        seenByThread = registryGetPayload(node);
        threadTag = currentThreadId();
    });
    EXPECT_EQ(seenByThread, 200u);
    EXPECT_EQ(registryGetPayload(node), 100u);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].payload, 200u);
    EXPECT_EQ(destroyed[0].onThread, threadTag) << "destroyed on the ending thread";
    EXPECT_EQ(registryDestroyNode(node), 1);
}

TEST_F(Registry, AThreadsEndDestroysItsEntriesInEveryNodeAndDropsEmptyNodes) {
    int32_t kept = registryCreateNode(recordDestroyed);
    int32_t shared = registryCreateNode(recordDestroyed);
    int32_t empty = registryCreateNode(recordDestroyed);  // no entry of the ending thread
    ASSERT_EQ(registrySetPayload(kept, 1), 1);
    runOnThread([&] {
        ASSERT_EQ(registrySetPayload(kept, 2), 1);
        ASSERT_EQ(registrySetPayload(shared, 3), 1);
    });
    auto payloads = destroyedPayloads();
    // The order in which a thread's entries in different nodes are destroyed is not part of what
    // is tested, so it is sorted away.
    std::sort(payloads.begin(), payloads.end());
    EXPECT_EQ(payloads, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(registryHasNode(kept), 1);
    EXPECT_EQ(registryGetPayload(kept), 1u);
    EXPECT_EQ(registryHasNode(shared), 0) << "left without entries";
    EXPECT_EQ(registryHasNode(empty), 0) << "dropped although the thread had no entry in it";
    EXPECT_EQ(registryDestroyNode(kept), 1);
    // The test destroys only kept. The count can match only if the thread's end gave back the
    // blocks of shared and empty too.
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

// Two threads with entries in one node end one after the other, in either order, with and
// without an entry of the node's creator after theirs: each end unlinks its own entry alone (the
// list stays whole for the next), and the node goes with its last entry.
TEST_F(Registry, TwoThreadsWithEntriesInOneNodeEndOneAfterTheOther) {
    // If entries are listed newest first, as the destroy order further down shows, the list is 20,
    // 10, 1 with the creator's entry and 20, 10 without. The four rounds then unlink the head, a
    // middle entry and the tail.
    for (bool creatorEntry : {true, false}) {
        for (bool firstEndsFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << (creatorEntry ? "with" : "without") << " the creator's entry, "
                                            << (firstEndsFirst ? "the first" : "the second") << " thread ending first");
            {
                // SetUp clears the list once for the test, but each of the four rounds compares it
                // from empty.
                std::lock_guard<std::mutex> lock(destroyedMutex);
                destroyed.clear();
            }
            const int32_t node = registryCreateNode(recordDestroyed);
            if (creatorEntry) {
                ASSERT_EQ(registrySetPayload(node, 1), 1);
            }
            // Declared before the threads that use them by reference, so they are destroyed after
            // the thread objects.
            Gate set[2], end[2];
            const uint32_t payload[2] = {10, 20};
            // Builds a thread's body: register an entry, report it, then stay alive until told to
            // end. The index is captured by value because the parameter is gone by the time the
            // returned lambda runs.
            auto entryUntilEnd = [&](int t) {
                return [&, t] {
                    EXPECT_EQ(registrySetPayload(node, payload[t]), 1);
                    set[t].open();
                    end[t].wait();
                };
            };
            BoundedThread first(entryUntilEnd(0));
            // The second thread starts only once the first has its entry, which fixes the order of
            // the two entries in the node.
            set[0].wait();
            BoundedThread second(entryUntilEnd(1));
            set[1].wait();
            BoundedThread* thread[2] = {&first, &second};
            const int early = firstEndsFirst ? 0 : 1, late = 1 - early;
            end[early].open();
            EXPECT_TRUE(thread[early]->endedWithin(60000));
            EXPECT_EQ(destroyedPayloads(), std::vector<uint32_t>{payload[early]});
            EXPECT_EQ(registryHasNode(node), 1) << "kept for the other entries";
            // Without an entry of its own the creator reads 0 although the node is still listed,
            // which is why the node's presence is checked separately.
            EXPECT_EQ(registryGetPayload(node), creatorEntry ? 1u : 0u);
            end[late].open();
            EXPECT_TRUE(thread[late]->endedWithin(60000));
            EXPECT_EQ(destroyedPayloads(), (std::vector<uint32_t>{payload[early], payload[late]}));
            // Without the creator's entry the second end empties the node and drops it, so there
            // is nothing left to destroy by hand.
            EXPECT_EQ(registryHasNode(node), creatorEntry ? 1 : 0);
            if (creatorEntry) {
                EXPECT_EQ(registryGetPayload(node), 1u);
                EXPECT_EQ(registryDestroyNode(node), 1);
            }
            EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
        }
    }
}

TEST_F(Registry, AThreadWithoutEntriesLeavesNodesWithEntriesAloneAndDropsEmptyOnes) {
    int32_t node = registryCreateNode(recordDestroyed);
    ASSERT_EQ(registrySetPayload(node, 9), 1);
    int32_t empty = registryCreateNode(recordDestroyed);
    // The argument 0 cleans up for the calling thread alone; 1, used further down, does so for
    // every thread.
    runOnThread([] { registryDetach(0); });
    // An empty node goes at the clean-up of a thread that never touched it. A test that needs a
    // node to survive another thread's end must therefore first put an entry in it.
    EXPECT_EQ(registryHasNode(empty), 0);
    EXPECT_EQ(registryHasNode(node), 1);
    EXPECT_EQ(registryGetPayload(node), 9u);
    EXPECT_TRUE(destroyedPayloads().empty());
    EXPECT_EQ(registryDestroyNode(node), 1);
}

// The clean-up of a thread that ends while the entries' owner holds its lock: the marked entries
// are found by no thread and destroyed only by the reap, which then drops the emptied nodes.
TEST_F(Registry, ADeferredCleanUpHidesTheThreadsEntriesUntilTheReapDestroysThem) {
    int32_t kept = registryCreateNode(recordDestroyed);
    int32_t shared = registryCreateNode(recordDestroyed);
    // Its entry is marked, counted and given back like the others, but no destructor is called for
    // it.
    int32_t silent = registryCreateNode(nullptr);
    int32_t empty = registryCreateNode(recordDestroyed);
    ASSERT_EQ(registrySetPayload(kept, 1), 1);
    registryReapDeferred();
    EXPECT_EQ(registryHasNode(empty), 1) << "a reap with nothing to destroy drops no node";
    runOnThread([&] {
        ASSERT_EQ(registrySetPayload(kept, 2), 1);
        ASSERT_EQ(registrySetPayload(shared, 3), 1);
        ASSERT_EQ(registrySetPayload(silent, 4), 1);
        // One for each entry of this thread: those in kept, shared and silent. The creator's entry
        // in kept is not counted, and empty has none.
        EXPECT_EQ(registryDeferDetach(), 3);
        EXPECT_EQ(registryGetPayload(kept), 0u) << "no longer found, not even by its own thread";
        EXPECT_EQ(registryGetPayload(shared), 0u);
        EXPECT_EQ(registryHasDeferred(), 1);
        EXPECT_TRUE(destroyedPayloads().empty());
        EXPECT_EQ(registryHasNode(empty), 1) << "deferring drops no node";
        registryReapDeferred();
        EXPECT_EQ(registryHasDeferred(), 0);
        auto payloads = destroyedPayloads();
        std::sort(payloads.begin(), payloads.end());
        EXPECT_EQ(payloads, (std::vector<uint32_t>{2, 3})) << "once each; the silent node calls nothing";
        // The reap took the only entries of shared and silent. The node called empty goes with
        // them, although the earlier reap, which had nothing to destroy, left it alone.
        EXPECT_EQ(registryHasNode(shared), 0);
        EXPECT_EQ(registryHasNode(silent), 0);
        EXPECT_EQ(registryHasNode(empty), 0);
        EXPECT_EQ(registryDeferDetach(), 0) << "nothing left to mark";
    });
    EXPECT_EQ(registryGetPayload(kept), 1u) << "another thread's entry untouched";
    EXPECT_EQ(registryDestroyNode(kept), 1);
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

TEST_F(Registry, DestroyingANodeCallsTheDestructorOncePerEntryNewestFirst) {
    int32_t node = registryCreateNode(recordDestroyed);
    Gate release;
    std::vector<std::thread> threads;
    // Lets the loop wait after each start until that thread has its entry: payload 21 waits for a
    // count of 1 and 22 for 2. Without the wait the two could register in either order, and the
    // newest-first check would fail by chance.
    std::atomic<int> registered{0};
    for (uint32_t payload : {21u, 22u}) {
        threads.emplace_back([&, payload] {
            registrySetPayload(node, payload);
            registered.fetch_add(1);
            release.wait();
        });
        while (registered.load() < int(payload - 20)) std::this_thread::yield();
    }
    ASSERT_EQ(registrySetPayload(node, 23), 1);
    // Destroys the entries of all three threads from this one, while the other two are still alive
    // and waiting at the gate.
    EXPECT_EQ(registryDestroyNode(node), 1);
    EXPECT_EQ(destroyedPayloads(), (std::vector<uint32_t>{23, 22, 21}));
    EXPECT_EQ(registryDestroyNode(node), 0);
    EXPECT_EQ(destroyedPayloads().size(), 3u);
    release.open();
    for (auto& t : threads) joinWithin(t);
    EXPECT_EQ(destroyedPayloads().size(), 3u) << "the threads' ends find nothing left";
}

TEST_F(Registry, ANodeWithoutDestructorGivesItsEntriesBackWithoutCalls) {
    int32_t node = registryCreateNode(nullptr);
    ASSERT_EQ(registrySetPayload(node, 5), 1);
    int32_t frees = kernelTestCount(kernelServiceFree);
    EXPECT_EQ(registryDestroyNode(node), 1);
    // Two blocks are given back, one for the entry and one for the node.
    EXPECT_EQ(kernelTestCount(kernelServiceFree), frees + 2);
    EXPECT_TRUE(destroyedPayloads().empty());
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

// The entry is obtained with the registry lock let go; a node destroyed meanwhile gets none.
TEST_F(Registry, ANodeDestroyedWhileAnEntryIsObtainedGetsNoEntry) {
    // A hook is a plain function and cannot capture, so the node's handle travels through the user
    // pointer.
    struct DestroyNode {
        int32_t node;
        static void ORV_STDCALL hook(const KernelCall*, void* user) {
            kernelTestSetHook(kernelServiceAllocZeroed, nullptr, nullptr);  // once
            EXPECT_EQ(registryDestroyNode(static_cast<DestroyNode*>(user)->node), 1);
        }
    } destroy{registryCreateNode(recordDestroyed)};
    // Set only now that the node exists, so that the first zeroed allocation it meets is the
    // entry's.
    kernelTestSetHook(kernelServiceAllocZeroed, DestroyNode::hook, &destroy);
    // While the entry is being allocated, the hook destroys the node. The call then has to notice
    // that the node is gone, free the new entry and return 0. Payload 6 was never stored, so no
    // destructor sees it and it stays with the caller.
    EXPECT_EQ(registrySetPayload(destroy.node, 6), 0);
    EXPECT_EQ(registryGetPayload(destroy.node), 0u);
    EXPECT_TRUE(destroyedPayloads().empty());
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore) << "the entry given back";
}

TEST_F(Registry, NoMemoryLeavesTheRegistryUnchanged) {
    // Fails the next allocation only: the same call succeeds right afterwards.
    kernelTestFailAllocation(1);
    EXPECT_EQ(registryCreateNode(recordDestroyed), kNoNode);
    int32_t node = registryCreateNode(recordDestroyed);
    ASSERT_NE(node, kNoNode);
    kernelTestFailAllocation(1);
    EXPECT_EQ(registrySetPayload(node, 4), 0);
    EXPECT_EQ(registryGetPayload(node), 0u);
    // The failed call left the node listed and without an entry, so destroying it succeeds and
    // calls no destructor for 4.
    EXPECT_EQ(registryDestroyNode(node), 1);
    EXPECT_TRUE(destroyedPayloads().empty());
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

// Inside every kernel allocation and free that a registry operation makes on the watched thread,
// another thread's lookup must get the registry lock: a host kernel may wait there for the loader
// lock, which a thread's detachment holds while it waits for the registry lock.
struct RegistryLockProbe {
    // Only this thread's kernel calls are examined. Otherwise a kernel call made by a lookup
    // thread would start another lookup from inside the first.
    uint32_t watched;
    // kernelCalls proves that the hook was reached at all; with no kernel call, zero blocked
    // lookups would mean nothing.
    int kernelCalls = 0, lookupsBlocked = 0;
    std::vector<std::unique_ptr<BoundedThread>> lookups;  // outlive the hook when a lookup is stuck
    static void ORV_STDCALL hook(const KernelCall* call, void* user) {
        auto* p = static_cast<RegistryLockProbe*>(user);
        if (call->threadId != p->watched) return;
        ++p->kernelCalls;
        p->lookups.emplace_back(new BoundedThread([] { registryGetPayload(kNoNode); }));
        // The wait has to be bounded. If the watched thread holds the registry lock, it is
        // standing in this very hook, so the lookup cannot finish until the hook gives up and
        // returns.
        if (!p->lookups.back()->endedWithin(5000)) ++p->lookupsBlocked;
    }
};

TEST_F(Registry, NoKernelServiceIsCalledWithTheRegistryLockHeld) {
    const struct {
        const char* what;
        std::function<void(int32_t node)> operation;  // on a node that holds one entry of another thread
    } cases[] = {
        {"registryCreateNode", [](int32_t) { registryDestroyNode(registryCreateNode(nullptr)); }},
        {"registrySetPayload of a new entry", [](int32_t node) { registrySetPayload(node, 2); }},
        {"registryDestroyNode", [](int32_t node) { registryDestroyNode(node); }},
        {"registryDetach of the calling thread", [](int32_t node) {
             // Gives the calling thread an entry first, so that the detachment has something to
             // free.
             registrySetPayload(node, 2);
             registryDetach(0);
         }},
        {"registryDetach of every thread", [](int32_t) { registryDetach(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t node = registryCreateNode(recordDestroyed);
        // This entry belongs to the test's own thread and keeps the node listed when lookup
        // threads end, since a thread's end drops empty nodes.
        ASSERT_EQ(registrySetPayload(node, 1), 1);
        RegistryLockProbe probe;
        runOnThread([&] {
            probe.watched = currentThreadId();
            kernelTestSetHook(kernelServiceAllocZeroed, RegistryLockProbe::hook, &probe);
            kernelTestSetHook(kernelServiceFree, RegistryLockProbe::hook, &probe);
            c.operation(node);
            // Ends the watching before the thread ends, so that the kernel calls of its own
            // clean-up are not added to those of the operation.
            kernelTestReset();
        });
        EXPECT_GT(probe.kernelCalls, 0);
        EXPECT_EQ(probe.lookupsBlocked, 0) << "a lookup waited for the registry lock during a kernel call";
        probe.lookups.clear();
        // The result is left unchecked because some operations, such as registryDestroyNode
        // itself, have already removed the node.
        registryDestroyNode(node);
        EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
    }
}

// The count goes 1, 2, 1, 0 and back to 1. The detachment that takes it from 2 to 1 must leave the
// node and its entry alone, and only the one that reaches 0 destroys them. The final attachment
// matters beyond this test, which itself starts by requiring a count of 1.
TEST_F(Registry, OnlyTheLastProcessDetachmentDestroysEverything) {
    ASSERT_EQ(moduleAttachCount(), 1);
    int32_t node = registryCreateNode(recordDestroyed);
    ASSERT_EQ(registrySetPayload(node, 77), 1);
    EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
    EXPECT_EQ(moduleAttachCount(), 2);
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    EXPECT_EQ(registryHasNode(node), 1);
    EXPECT_TRUE(destroyedPayloads().empty());
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    EXPECT_EQ(moduleAttachCount(), 0);
    EXPECT_EQ(registryHasNode(node), 0);
    EXPECT_EQ(destroyedPayloads(), std::vector<uint32_t>{77});
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
    EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);  // back to the loader's count
    EXPECT_EQ(DllMain(nullptr, 2, nullptr), 1) << "thread attachment does nothing";
}

}  // namespace
