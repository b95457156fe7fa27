#include "bridge/recordopening.h"

std::uint32_t RecordOpening::Work(std::uint8_t* data, std::size_t size)
{
    const RecordChannel::Opened opened = m_channel->OpenInPlace(data, size);
    if (opened.ok())
        return opened.grouped ? OpenedGroup : Opened;
    if (m_refusal.isEmpty())
        m_refusal = opened.error;
    return Refused;
}

RecordChannel::Opened RecordOpening::Outcome(void* data, std::size_t size, std::uint32_t result) const
{
    if ((result != Opened && result != OpenedGroup) || size < RecordChannel::kOverhead)
        return RecordChannel::Opened{nullptr, 0,
                                     m_refusal.isEmpty() ? QStringLiteral("a record not opened") : m_refusal};
    return RecordChannel::Opened{static_cast<std::uint8_t*>(data) + RecordChannel::kHead,
                                 size - RecordChannel::kOverhead,
                                 {},
                                 result == OpenedGroup};
}
