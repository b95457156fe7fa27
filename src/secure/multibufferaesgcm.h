#pragma once

// AES-256-GCM through Intel's multi-buffer crypto library (intel-ipsec-mb), where the program
// was built with it and the processor has AES-NI. On processors with vector AES (VAES and
// VPCLMULQDQ) it seals and opens about four times as fast as OpenSSL 3.0, whose AES-GCM
// stops at AVX2, and its setup per record is a quarter of OpenSSL's. The records are the
// same byte for byte: this is only another code for the same cipher.

#include "secure/securemessages.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class MultiBufferAesGcm {
public:
    static constexpr std::size_t kNonce = 12;
    static constexpr std::size_t kTag = 16;

    // True when the library is built in and has AES-NI code for this processor.
    static bool Available();

    // Expands the key once. AppError when the library is not Available().
    explicit MultiBufferAesGcm(const Bytes32& key);
    // Wipes the expanded key.
    ~MultiBufferAesGcm();
    MultiBufferAesGcm(const MultiBufferAesGcm&) = delete;
    MultiBufferAesGcm& operator=(const MultiBufferAesGcm&) = delete;

    // Enciphers the `size` bytes at `text` in place, authenticating `head` too, and writes the
    // tag at `tag`.
    void Seal(const std::uint8_t* nonce, const std::uint8_t* head, std::size_t headSize, std::uint8_t* text,
              std::size_t size, std::uint8_t* tag) const;
    // Deciphers in place; true when `tag` is the right one (compared in constant time). On
    // false the text is deciphered all the same: the caller must not use it.
    bool Open(const std::uint8_t* nonce, const std::uint8_t* head, std::size_t headSize, std::uint8_t* text,
              std::size_t size, const std::uint8_t* tag) const;

private:
    struct Schedule;
    std::unique_ptr<Schedule> m_schedule;
};
