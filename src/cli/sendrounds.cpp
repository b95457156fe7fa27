#include "cli/sendrounds.h"

#include "transfer/sendingengine.h"

#include <algorithm>

EntrySource& SendRounds::Entries()
{
    if (m_rest)
        return *m_rest;
    return m_walk;
}

void SendRounds::Ended(const SendingEngine& engine)
{
    m_wireBytes += engine.BytesSent();
    m_alreadyThere += engine.FilesAlreadyThere();
    m_lastRoundBytes = engine.FileBytes();
}

std::vector<SourceFiles::Problem> SendRounds::Cut(const SendingEngine& engine)
{
    Ended(engine);
    m_filesDone += engine.FilesStored();
    m_bytesDone += engine.BytesStored();
    m_stored.Add(engine.Stored());
    m_rest = std::make_unique<SourceWalk>(m_files, &m_stored);
    if (!m_ignored.isEmpty())
        m_rest->Ignore(m_ignored);
    return m_rest->Check().problems;
}

bool SendRounds::StoodStill(const SendingEngine& engine, int seconds)
{
    const qint64 held = m_bytesDone + engine.BytesStored() + engine.BytesKept() + engine.FilesStored();
    if (!m_standing.isValid() || held > m_held)
        m_standing.start();
    m_held = std::max(m_held, held);
    return m_standing.elapsed() > qint64(seconds) * 1000;
}
