#include "secure/multibufferaesgcm.h"

#include "platform/apperror.h"

#include <QString>

#include <sodium.h>

#if FW_HAVE_IPSEC_MB
#include <intel-ipsec-mb.h>

namespace {

// The library's table of functions for this processor, made once. Its AES-GCM functions keep
// no state of their own (the key and the running state are the caller's), so every thread
// may call them through one table.
const IMB_MGR* manager()
{
    static const IMB_MGR* const table = [] {
        IMB_MGR* made = alloc_mb_mgr(0);
        if (!made)
            return static_cast<IMB_MGR*>(nullptr);
        IMB_ARCH arch = IMB_ARCH_NONE;
        init_mb_mgr_auto(made, &arch);
        if (arch == IMB_ARCH_NONE || arch == IMB_ARCH_NOAESNI || made->gcm256_enc == nullptr) {
            free_mb_mgr(made);
            return static_cast<IMB_MGR*>(nullptr);
        }
        return made;
    }();
    return table;
}

} // namespace

// The library's own build aligns its key and running state to 64 bytes; its header says so
// only to builds that define LINUX, so the alignment is asked for here (operator new honours it).
struct alignas(64) MultiBufferAesGcm::Schedule {
    gcm_key_data key;
    const IMB_MGR* table = nullptr;
};

bool MultiBufferAesGcm::Available()
{
    return manager() != nullptr;
}

MultiBufferAesGcm::MultiBufferAesGcm(const Bytes32& key)
{
    const IMB_MGR* table = manager();
    if (!table)
        throw AppError(QStringLiteral("AES-256-GCM of the multi-buffer library does not run on this processor"));
    m_schedule = std::make_unique<Schedule>();
    m_schedule->table = table;
    table->gcm256_pre(key.data(), &m_schedule->key);
}

MultiBufferAesGcm::~MultiBufferAesGcm()
{
    if (m_schedule)
        sodium_memzero(m_schedule.get(), sizeof(Schedule));
}

void MultiBufferAesGcm::Seal(const std::uint8_t* nonce, const std::uint8_t* head, std::size_t headSize,
                             std::uint8_t* text, std::size_t size, std::uint8_t* tag) const
{
    alignas(64) gcm_context_data running;
    m_schedule->table->gcm256_enc(&m_schedule->key, &running, text, text, size, nonce, head, headSize, tag, kTag);
    sodium_memzero(&running, sizeof running);
}

bool MultiBufferAesGcm::Open(const std::uint8_t* nonce, const std::uint8_t* head, std::size_t headSize,
                             std::uint8_t* text, std::size_t size, const std::uint8_t* tag) const
{
    alignas(64) gcm_context_data running;
    std::uint8_t computed[kTag];
    m_schedule->table->gcm256_dec(&m_schedule->key, &running, text, text, size, nonce, head, headSize, computed, kTag);
    sodium_memzero(&running, sizeof running);
    return sodium_memcmp(computed, tag, kTag) == 0;
}

#else // built without the library: never Available(), so never made

struct MultiBufferAesGcm::Schedule {};

bool MultiBufferAesGcm::Available()
{
    return false;
}

MultiBufferAesGcm::MultiBufferAesGcm(const Bytes32&)
{
    throw AppError(QStringLiteral("This build has no multi-buffer AES-256-GCM"));
}

MultiBufferAesGcm::~MultiBufferAesGcm() = default;

void MultiBufferAesGcm::Seal(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                             std::uint8_t*) const
{
}

bool MultiBufferAesGcm::Open(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                             const std::uint8_t*) const
{
    return false;
}

#endif
