#pragma once

#include <cstddef>
#include <cstdint>

// Work that one sender's messages get on the endpoint's receive thread, in place, before
// the main thread sees them (a secure copy's records are opened there, while the main thread
// writes the batch before). The receive thread calls Work for each message of that sender,
// in arrival order, from the first batch it takes after the work was given; the main thread
// reads what Work returned with the message (TDPlayer::WorkedBy, WorkResult). Until the main
// thread sees a message the work has seen, it may do the same work itself: the receive
// thread does not start before every batch handed over earlier has been delivered.
class ReceiveWork {
public:
    virtual ~ReceiveWork() = default;
    // Receive thread: works on one message of `size` bytes; the result is for the main thread.
    virtual std::uint32_t Work(std::uint8_t* data, std::size_t size) = 0;
};

// What a receive work made of one message (`by` null: no work saw it).
struct WorkedMessage {
    const ReceiveWork* by = nullptr;
    std::uint32_t result = 0;
};
