/*
 * Checks the event queue calls through their returned codes, the ids they hand out and the events
 * that come back. A queue and a port are made separately and then joined, after which a send on
 * the port can be received from the queue; one call also sends to a queue directly. Many
 * expectations are exact ids, so they hold only on freshly reset tables and in the order the calls
 * are written. The threaded tests block receivers on an empty queue and then wake or cancel them.
 */
#include <algorithm>
#include <atomic>
#include "memtrack.h"
#include "ppu/event_queue.h"
#include "test_thread.h"
#include "test_util.h"

class EventQueues : public ::testing::Test
{
protected:
    // Resetting before each test makes queue and port ids start again at 0, which the exact id
    // checks rely on.
    void SetUp() override { event_init_tables(); }

    u32 NewQueue(u32 size)
    {
        // The create call should overwrite this value; if it fails, the odd id makes later
        // failures easy to recognise. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        u32 id = 0xDEAD;
        EXPECT_EQ(event_queue_create(&id, EventQueueAttribute{1, 1, {'q'}}, 0x1234, size), LV2_OK);
        return id;
    }
    u32 NewPort(u64 name = 0)
    {
        u32 id = 0xDEAD;
        EXPECT_EQ(event_port_create(&id, EVENT_PORT_TYPE_LOCAL, name), LV2_OK);
        return id;
    }
    // A port of the given name connected to the queue.
    u32 Connect(u32 queue, u64 name = 0)
    {
        u32 port = NewPort(name);
        EXPECT_EQ(event_port_connect_local(port, queue), LV2_OK);
        return port;
    }
};

TEST_F(EventQueues, SizeIsOneTo127)
{
    struct Case { u32 Size; u32 Result; };
    // Both edges are tried from each side: 0 and 128 are refused, 1 and 127 accepted.
    const Case cases[] = {{0, LV2_EINVAL}, {128, LV2_EINVAL}, {0xFFFFFFFF, LV2_EINVAL}, {1, LV2_OK}, {127, LV2_OK}};
    for (const Case& c : cases) {
        u32 id = 0xDEAD;
        EXPECT_EQ(event_queue_create(&id, EventQueueAttribute{2, 1, {}}, 0, c.Size), c.Result) << c.Size;
    }
    // The two accepted creates hold ids 0 and 1, so the next one must be 2.
    EXPECT_EQ(NewQueue(1), 2u); // the refused creates took no slot
}

TEST_F(EventQueues, FullQueueRefusesAndEventsComeOutOldestFirst)
{
    u32 queue = NewQueue(2);
    u32 port = Connect(queue, 0x77);
    EXPECT_EQ(event_port_send(port, 1, 10, 100), LV2_OK);
    EXPECT_EQ(event_port_send(port, 2, 20, 200), LV2_OK);
    EXPECT_EQ(event_port_send(port, 3, 30, 300), LV2_EBUSY);
    SysEvent event;
    ASSERT_EQ(event_queue_receive(queue, &event, 0), LV2_OK);
    EXPECT_EQ(event.Source, 0x77u);
    EXPECT_EQ(event.Data1, 1u);
    // The receive above made one place free, so this send fits where the third did not.
    EXPECT_EQ(event_port_send(port, 4, 40, 400), LV2_OK);
    // An SPU event behind a full queue is dropped, and its sender told.
    EXPECT_EQ(event_queue_send(queue, 0x99, 5, 50, 500), LV2_EBUSY);
    EXPECT_EQ(event_queue_send(1000, 0x99, 5, 50, 500), LV2_ESRCH);
    // Sends 3 and 5 were refused and must leave no trace: after event 1 is taken, 2 and 4 remain,
    // in that order.
    const SysEvent expected[] = {{0x77, 2, 20, 200}, {0x77, 4, 40, 400}};
    for (const SysEvent& e : expected) {
        ASSERT_EQ(event_queue_receive(queue, &event, 0), LV2_OK);
        EXPECT_EQ(event.Source, e.Source);
        EXPECT_EQ(event.Data1, e.Data1);
        EXPECT_EQ(event.Data2, e.Data2);
        EXPECT_EQ(event.Data3, e.Data3);
    }
    EXPECT_EQ(event_queue_send(queue, 0x99, 6, 60, 600), LV2_OK);
    ASSERT_EQ(event_queue_receive(queue, &event, 0), LV2_OK);
    EXPECT_EQ(event.Source, 0x99u);
    EXPECT_EQ(event.Data3, 600u);
}

TEST_F(EventQueues, PortNamedZeroSendsItsId)
{
    u32 queue = NewQueue(4);
    // Ids 0 to 4 are used up first, so that the connected port gets 5 and its id cannot be
    // confused with its name of 0.
    for (u32 i = 0; i < 5; i++)
        NewPort(0x1000 + i);
    u32 port = Connect(queue, 0);
    ASSERT_EQ(port, 5u);
    ASSERT_EQ(event_port_send(port, 0, 0, 0), LV2_OK);
    SysEvent event;
    ASSERT_EQ(event_queue_receive(queue, &event, 0), LV2_OK);
    EXPECT_EQ(event.Source, 5u);
}

TEST_F(EventQueues, ReceiveTimesOutWithoutTouchingTheEvent)
{
    u32 queue = NewQueue(4);
    // Recognisable values, so that a write to the event by the timed-out call would show.
    SysEvent event = {1, 2, 3, 4};
    Timer waited;
    waited.Restart();
    EXPECT_EQ(event_queue_receive(queue, &event, 500), LV2_ETIMEDOUT);
    // Only a lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(waited.ElapsedMs(), 0.9);
    EXPECT_EQ(event.Source, 1u);
    EXPECT_EQ(event.Data3, 4u);
}

TEST_F(EventQueues, BadIdsAndPortStates)
{
    u32 queue = NewQueue(4);
    u32 port = Connect(queue);
    u32 loose = NewPort();
    u32 gone = NewPort();
    ASSERT_EQ(event_port_destroy(gone), LV2_OK);
    struct Case { const char* What; u32 Result; u32 Expected; };
    // The calls run in table order while the array is filled, and the last four depend on it: the
    // port is disconnected, refused a second disconnect, and only then can be destroyed.
    const Case cases[] = {
        {"connect a connected port", event_port_connect_local(port, queue), LV2_EISCONN},
        {"destroy a connected port", event_port_destroy(port), LV2_EISCONN},
        {"connect to a free queue", event_port_connect_local(loose, 9), LV2_ESRCH},
        {"connect to queue 1024", event_port_connect_local(loose, 1024), LV2_ESRCH},
        {"connect a destroyed port", event_port_connect_local(gone, queue), LV2_ESRCH},
        {"send on a loose port", event_port_send(loose, 0, 0, 0), LV2_ENOTCONN},
        {"disconnect a loose port", event_port_disconnect(loose), LV2_ENOTCONN},
        {"send on port 1024", event_port_send(1024, 0, 0, 0), LV2_ESRCH},
        {"destroy port 5000", event_port_destroy(5000), LV2_ESRCH},
        {"disconnect a destroyed port", event_port_disconnect(gone), LV2_ESRCH},
        {"destroy queue 1024", event_queue_destroy(1024, 0), LV2_ESRCH},
        {"receive on a free queue", event_queue_receive(9, nullptr, 0), LV2_ESRCH},
        {"disconnect", event_port_disconnect(port), LV2_OK},
        {"disconnect twice", event_port_disconnect(port), LV2_ENOTCONN},
        {"destroy", event_port_destroy(port), LV2_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Result, c.Expected) << c.What;
}

TEST_F(EventQueues, DestroyedPortsFreeTheirSlots)
{
    // More rounds than there are slots: a destroy that kept its slot would change the id from 0 in
    // the second round.
    for (u32 i = 0; i < EVENT_PORT_MAX + 10; i++) {
        u32 port = NewPort();
        ASSERT_EQ(port, 0u);
        ASSERT_EQ(event_port_destroy(port), LV2_OK);
    }
    for (u32 i = 0; i < EVENT_PORT_MAX; i++)
        NewPort();
    u32 id;
    EXPECT_EQ(event_port_create(&id, 1, 0), LV2_ENOMEM);
}

TEST_F(EventQueues, NormalDestroyWithAReceiverIsBusyAndForceCancels)
{
    u32 queue = NewQueue(4);
    u32 port = Connect(queue);
    ASSERT_EQ(event_port_send(port, 1, 2, 3), LV2_OK);
    const u32 receivers = 3;
    std::atomic<u32> results[receivers];
    std::atomic<u32> started(0);
    std::vector<TestThread*> threads;
    SysEvent first;
    // Takes the event sent above, so the receivers start on an empty queue and have to wait.
    ASSERT_EQ(event_queue_receive(queue, &first, 0), LV2_OK);
    for (u32 i = 0; i < receivers; i++) {
        // Marks a receiver that has not returned yet; it must be set before its thread starts, or
        // it could overwrite a result.
        results[i] = 0xFFFFFFFF;
        threads.push_back(new TestThread([&, i] {
            SysEvent event;
            started++;
            results[i] = event_queue_receive(queue, &event, 0);
        }));
    }
    while (started < receivers)
        thread_sleep(1);
    // The counter rises just before the receive call, so this pause gives the threads time to
    // block in it.
    thread_sleep(20);
    ASSERT_EQ(event_port_send(port, 4, 5, 6), LV2_OK);
    thread_sleep(20);
    u32 got_one = 0;
    for (auto& r : results)
        got_one += r == LV2_OK;
    EXPECT_EQ(got_one, 1u);

    EXPECT_EQ(event_queue_destroy(queue, EVENT_DESTROY_NORMAL), LV2_EBUSY);
    // The refused destroy still cut the port off, yet the two remaining receivers must go on
    // waiting.
    EXPECT_EQ(event_port_send(port, 7, 8, 9), LV2_ENOTCONN);
    thread_sleep(20);
    u32 waiting = 0;
    for (auto& r : results)
        waiting += r == 0xFFFFFFFF;
    EXPECT_EQ(waiting, receivers - 1);

    EXPECT_EQ(event_queue_destroy(queue, EVENT_DESTROY_FORCE), LV2_OK);
    for (TestThread* t : threads)
        delete t;
    u32 cancelled = 0;
    for (auto& r : results)
        cancelled += r == LV2_ECANCELED;
    EXPECT_EQ(cancelled, receivers - 1);
    EXPECT_EQ(NewQueue(4), queue); // the slot is free again
}

TEST_F(EventQueues, ForceDestroyFreesTheQueueAfterItsLastReceiver)
{
    u32 before = memtrack_get_total();
    {
        u32 queue = NewQueue(8);
        std::atomic<u32> result(0xFFFFFFFF);
        std::atomic<bool> started(false);
        TestThread receiver([&] {
            SysEvent event;
            started = true;
            result = event_queue_receive(queue, &event, 0);
        });
        while (!started)
            thread_sleep(1);
        thread_sleep(20);
        EXPECT_EQ(event_queue_destroy(queue, EVENT_DESTROY_FORCE), LV2_OK);
        receiver.Join();
        EXPECT_EQ(result.load(), LV2_ECANCELED);
    }
    EXPECT_EQ(memtrack_get_total(), before);
}

TEST_F(EventQueues, ConcurrentCreatesNeverShareASlot)
{
    const u32 threads = 4, each = 100;
    // Each thread writes its own range, so no lock is needed: thread 2 at i = 5 fills index 205.
    std::vector<u32> queues(threads * each), ports(threads * each);
    test_run_threads(threads, [&](u32 t) {
        for (u32 i = 0; i < each; i++) {
            queues[t * each + i] = NewQueue(1);
            ports[t * each + i] = NewPort();
        }
    });
    std::sort(queues.begin(), queues.end());
    std::sort(ports.begin(), ports.end());
    // Once sorted, the 400 ids must be exactly 0 to 399; a shared slot would give a duplicate and
    // break the match.
    for (u32 i = 0; i < threads * each; i++) {
        EXPECT_EQ(queues[i], i);
        EXPECT_EQ(ports[i], i);
    }
    event_init_tables(); // frees the queues
}

TEST(EventQueueFatal, UnknownProtocolTypeAndPortType)
{
    event_init_tables();
    u32 id;
    // Each call has one bad value, so the expected message shows which check stopped it.
    EXPECT_FATAL(event_queue_create(&id, EventQueueAttribute{3, 1, {}}, 0, 4), "unknown attr_protocol 3");
    EXPECT_FATAL(event_queue_create(&id, EventQueueAttribute{1, 2, {}}, 0, 4), "unknown type 2");
    EXPECT_FATAL(event_port_create(&id, 2, 0), "unknown port_type 2");
}
