#pragma once

#include "net/receivework.h"
#include "secure/recordchannel.h"

#include <QString>

#include <memory>

// A secure copy's records opened on the endpoint's receive thread: each record of the client
// is opened in place there, in order, while the main thread writes what came before, and the
// main thread takes the outcome with the message (Outcome). The channel's opening side is
// this object's alone from the first record it opens; the server's answers are still sealed
// on the main thread, which touches only the channel's sealing side.
class RecordOpening final : public ReceiveWork {
public:
    explicit RecordOpening(std::shared_ptr<RecordChannel> channel) : m_channel(std::move(channel)) {}

    std::uint32_t Work(std::uint8_t* data, std::size_t size) override;

    // Main thread: what Work made of the record at `data` (`size` bytes), as OpenInPlace
    // would have told it.
    RecordChannel::Opened Outcome(void* data, std::size_t size, std::uint32_t result) const;

private:
    enum Result : std::uint32_t { Opened = 1, OpenedGroup = 2, Refused = 3 };

    std::shared_ptr<RecordChannel> m_channel;
    QString m_refusal; // why the first refused record was refused
};
