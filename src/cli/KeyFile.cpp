/*
 * Loads and creates the private key that signs, and finds the public key that checks. Failures
 * come back as Results, most with the path or option put before the message so the user sees which
 * input was at fault. A public key may come from the option's text, a file it names or the
 * settings file, and each route ends in verify::ParseJudgeKey.
 */
#include "cli/KeyFile.h"

#include "common/Base64.h"
#include "feed/SettingsFile.h"
#include "platform/PrivateFile.h"
#include "verify/JudgeKey.h"

namespace cli {

namespace {

// A PEM key file is a few hundred bytes.
constexpr std::uint64_t kMaxKeyFile = 64 * 1024;

} // namespace

common::Result<std::unique_ptr<platform::SigningKey>> LoadKeyFile(const std::string& path)
{
    // Checked before the read, so a file that fails the check is never loaded as a key.
    if (auto st = platform::CheckPrivateFile(path); !st)
        return common::MakeError(st.error().code, path + ": " + st.error().message);
    auto bytes = common::ReadWholeFile(path, kMaxKeyFile);
    if (!bytes)
        return bytes.error();
    auto key = platform::LoadSigningKey(*bytes);
    if (!key)
        return common::MakeError(key.error().code, path + ": " + key.error().message);
    return key;
}

common::Result<std::unique_ptr<platform::SigningKey>> MakeKeyFile(const std::string& path)
{
    auto key = platform::GenerateSigningKey();
    if (!key)
        return key.error();
    const std::string pem = (*key)->privateKeyPem();
    // The key exists in memory before the file is created, so a failed generation leaves nothing
    // at path.
    if (auto st = platform::CreatePrivateFile(path, common::AsBytes(pem)); !st)
        return common::MakeError(st.error().code, path + ": " + st.error().message);
    return key;
}

common::Result<std::shared_ptr<const platform::SignatureVerifier>> JudgeKeyOption(const std::string& value)
{
    // A value that is canonical base64 is the key itself; anything else names a file.
    if (common::DecodeBase64(value))
        return verify::ParseJudgeKey(value);
    auto bytes = common::ReadWholeFile(value, verify::kMaxJudgeKeyText);
    if (!bytes)
        return common::MakeError(bytes.error().code, "--judge-key: " + bytes.error().message);
    auto key = verify::ParseJudgeKey(common::AsText(*bytes));
    if (!key)
        return common::MakeError(key.error().code, value + ": " + key.error().message);
    return key;
}

common::Result<std::shared_ptr<const platform::SignatureVerifier>> JudgeKeyFromSettings(const std::string& option)
{
    if (!option.empty())
        return JudgeKeyOption(option);
    const auto text = feed::ReadSettingsText(std::string(feed::kSettingsFileName));
    const std::string line = text ? feed::SettingsJudgeKey(*text) : std::string();
    // No settings text and no key line both give a successful Result holding null, so callers must
    // test the pointer as well as the Result. A line that is present but does not parse is an
    // error instead.
    if (line.empty())
        return std::shared_ptr<const platform::SignatureVerifier>();
    auto key = verify::ParseJudgeKey(line);
    if (!key)
        return common::MakeError(key.error().code, std::string(feed::kSettingsFileName) + ": " + key.error().message);
    return key;
}

} // namespace cli
