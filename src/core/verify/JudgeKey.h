// The judge's public key as users and feeds write it: SubjectPublicKeyInfo DER in base64.
#pragma once

#include <memory>
#include <string_view>

#include "common/Result.h"
#include "platform/Signature.h"

namespace verify {

// Public keys longer than this are no P-256 key in any form we take.
constexpr std::size_t kMaxJudgeKeyText = 4096;

// The key in text: base64 of the DER (spaces and line ends around it are ignored), or a PEM
// "PUBLIC KEY" block, as the openssl tool writes it. Refused, with a message for the user, when
// it is neither or holds no P-256 public key.
common::Result<std::shared_ptr<const platform::SignatureVerifier>> ParseJudgeKey(std::string_view text);

} // namespace verify
