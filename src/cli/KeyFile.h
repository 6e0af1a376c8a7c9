// The judge's key files: the private key serve signs with, and the public key a checker trusts.
#pragma once

#include "cli/Command.h"
#include "common/Result.h"
#include "platform/Signature.h"

#include <memory>
#include <string>

namespace cli {

// The private key in the file at path. Refused, with a message naming path, when the file is
// missing, unreadable, readable by others than its owner, or holds no P-256 key.
common::Result<std::unique_ptr<platform::SigningKey>> LoadKeyFile(const std::string& path);

// A fresh key written to path (mode 0600); Refused when anything stands at path.
common::Result<std::unique_ptr<platform::SigningKey>> MakeKeyFile(const std::string& path);

// --judge-key's value: the key in base64 (or PEM), or the name of a file that holds it so.
common::Result<std::shared_ptr<const platform::SignatureVerifier>> JudgeKeyOption(const std::string& value);

// --judge-key when given, else the judge-key line of the settings file in the current directory,
// else none (null): then only the nonce can be checked.
common::Result<std::shared_ptr<const platform::SignatureVerifier>> JudgeKeyFromSettings(const std::string& option);

} // namespace cli
