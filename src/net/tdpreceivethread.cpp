#include "net/tdpreceivethread.h"

#include "net/logging.h"
#include "net/tdplayer.h"
#include "platform/autoresetevent.h"

#include <QtDebug>

#include <algorithm>
#include <exception>

TDPReceiveThread::TDPReceiveThread(TDPlayer* endpoint, std::shared_ptr<AutoResetEvent> event)
    : Endpoint(endpoint), m_event(std::move(event))
{
    // Queued rather than blocking-queued so that an endpoint destroyed on the main thread
    // can wake the receive thread's wait instead of deadlocking against it. A call still
    // queued when the endpoint dies is discarded with it.
    connect(
        this, &TDPReceiveThread::BatchReady, endpoint, [this] { DeliverHandedBatch(); }, Qt::QueuedConnection);
    m_thread = std::thread([this] { Run(); });
}

TDPReceiveThread::~TDPReceiveThread()
{
    Stop();
    Join();
}

void TDPReceiveThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TDPReceiveThread::Attach(std::shared_ptr<IDirectPlay4A> directPlay)
{
    std::lock_guard lock(m_mutex);
    m_directPlay = std::move(directPlay);
}

void TDPReceiveThread::SetWork(DPID from, std::shared_ptr<ReceiveWork> work)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_works, [from](const auto& entry) { return entry.first == from; });
    if (work)
        m_works.emplace_back(from, std::move(work));
    ++m_worksGiven;
}

void TDPReceiveThread::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cond.notify_all();
    m_event->Close();
}

bool TDPReceiveThread::Stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void TDPReceiveThread::Run()
{
    int filling = 0;
    try {
        while (!Stopping()) {
            if (m_event->Wait() != AutoResetEvent::WaitResult::Signalled)
                break; // closed: the endpoint is going away
            std::shared_ptr<IDirectPlay4A> directPlay;
            {
                std::lock_guard lock(m_mutex);
                directPlay = m_directPlay;
            }
            if (!directPlay)
                continue;
            // Batch after batch until nothing waits; then the next signal. The slot being
            // filled is never the one out for delivery: HandOver waits for that one first.
            while (!Stopping() && Drain(*directPlay, m_slots[filling])) {
                if (m_slots[filling].batch.messages.empty())
                    continue;
                if (!Work(m_slots[filling]) || !HandOver(filling))
                    return;
                filling = 1 - filling;
            }
        }
    } catch (const std::exception& error) {
        // Most likely no memory for a message's block; the endpoint delivers nothing more.
        qCWarning(lcNet, "Receive thread stopped: %s", error.what());
    } catch (...) {
        qCWarning(lcNet, "Receive thread stopped by an unknown exception");
    }
}

bool TDPReceiveThread::Drain(IDirectPlay4A& directPlay, Slot& slot)
{
    ReceivedMessages& batch = slot.batch;
    if (FAILED(directPlay.ReceiveBatch(batch, kMaxBatchMessages, kMaxBatchBytes))) {
        batch.messages.clear(); // the queue is empty, or the service failed
        return false;
    }
    // Too short to be any message: taken and dropped.
    std::erase_if(batch.messages, [](const ReceivedMessages::Message& m) { return m.size < 4; });
    return true;
}

bool TDPReceiveThread::Work(Slot& slot)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_worksApplied != m_worksGiven) {
            // A work changed hands: whatever the main thread still holds of the senders
            // concerned is delivered (and, by then, worked there) before this thread begins.
            if (!WaitDelivered(lock))
                return false;
            m_applied = m_works;
            m_worksApplied = m_worksGiven;
        }
    }
    slot.worked.assign(slot.batch.messages.size(), WorkedMessage{});
    if (m_applied.empty())
        return true;
    for (std::size_t i = 0; i < slot.batch.messages.size(); ++i) {
        const ReceivedMessages::Message& message = slot.batch.messages[i];
        for (const auto& [from, work] : m_applied) {
            if (from == message.fromId) {
                slot.worked[i] = WorkedMessage{work.get(), work->Work(message.data, message.size)};
                break;
            }
        }
    }
    return true;
}

bool TDPReceiveThread::WaitDelivered(std::unique_lock<std::mutex>& lock)
{
    m_cond.wait(lock, [this] { return !m_inFlight || m_stopping; });
    return !m_stopping;
}

bool TDPReceiveThread::HandOver(int slot)
{
    {
        std::unique_lock lock(m_mutex);
        if (!WaitDelivered(lock))
            return false;
        m_inFlight = true;
        m_handed = slot;
    }
    // The signal carries nothing: the batch stays in its slot, which the main thread reads
    // only after taking m_mutex, and this thread fills again only once it is delivered.
    emit BatchReady();
    return true;
}

void TDPReceiveThread::DeliverHandedBatch()
{
    int slot = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_inFlight)
            return;
        slot = m_handed;
    }
    if (Endpoint->DeliverBatch(m_slots[slot].batch, m_slots[slot].worked))
        MarkDelivered(); // otherwise a handler destroyed the endpoint and this object
}

void TDPReceiveThread::MarkDelivered()
{
    {
        std::lock_guard lock(m_mutex);
        m_inFlight = false;
    }
    m_cond.notify_all();
}
