#pragma once

#include "platform/dplay/dplay.h"
#include "net/receivework.h"
#include "platform/dplay/receivedmessages.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class AutoResetEvent;
class TDPlayer;

// The endpoint's receive thread. It sleeps on the endpoint's event, takes what the session
// service has queued as one batch (ReceiveBatch: the service's own buffers, not copies), does
// the senders' receive work on it (SetWork) and hands the batch to the main thread. While the
// main thread delivers one batch, the thread takes and works the next into a second one, and
// hands it over once the first is delivered; a batch's bytes stay put until it is delivered.
// Messages under 4 bytes are taken from the queue and dropped.
class TDPReceiveThread final : public QObject {
    Q_OBJECT

public:
    // About this many messages, or about this many bytes, go over in one hand-over (the
    // service may add what arrived together).
    static constexpr std::size_t kMaxBatchMessages = 512;
    static constexpr std::size_t kMaxBatchBytes = 1u << 20;

    // Starts the thread; it sleeps on `event` until messages wait.
    TDPReceiveThread(TDPlayer* endpoint, std::shared_ptr<AutoResetEvent> event);
    // Stops and joins the thread.
    ~TDPReceiveThread();

    TDPlayer* const Endpoint;

    // Main thread: the object to receive from, given before the event reaches it.
    void Attach(std::shared_ptr<IDirectPlay4A> directPlay);
    // Main thread: the work for `from`'s messages (null: none). It applies from the first
    // batch taken after every batch handed over before has been delivered.
    void SetWork(DPID from, std::shared_ptr<ReceiveWork> work);
    // Main thread: marks the thread terminated and wakes it from its wait and from a
    // pending hand-over. The endpoint is not touched by the thread after this.
    void Stop();
    // Main thread: waits for the thread to end (after Stop).
    void Join();

signals:
    // Receive thread: a batch waits to be delivered. Connected, queued, to the endpoint.
    void BatchReady();

private:
    struct Slot {
        ReceivedMessages batch;
        std::vector<WorkedMessage> worked; // one per message, in the same order
    };
    using Works = std::vector<std::pair<DPID, std::shared_ptr<ReceiveWork>>>;

    void Run();
    // Takes what waits into `slot`; false when nothing waits.
    bool Drain(IDirectPlay4A& directPlay, Slot& slot);
    // Does the senders' work on the batch; false when stopped meanwhile.
    bool Work(Slot& slot);
    // Waits until no batch is out for delivery; false when stopped meanwhile.
    bool WaitDelivered(std::unique_lock<std::mutex>& lock);
    // Hands the batch over once the one before is delivered; false when stopped meanwhile.
    bool HandOver(int slot);
    // Main thread: delivers the batch handed over.
    void DeliverHandedBatch();
    void MarkDelivered();
    bool Stopping();

    std::shared_ptr<AutoResetEvent> m_event;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_stopping = false;
    bool m_inFlight = false; // a batch is handed over and not yet delivered
    int m_handed = 0;        // which slot was handed over last
    std::shared_ptr<IDirectPlay4A> m_directPlay;
    Works m_works;                  // as the main thread gave them
    std::uint64_t m_worksGiven = 0; // counts SetWork calls
    // The receive thread's own: the works it applies, and which SetWork call they reflect.
    Works m_applied;
    std::uint64_t m_worksApplied = 0;

    Slot m_slots[2];
    std::thread m_thread; // started by the constructor once everything above is ready
};
