// norvane-cli key new: a key pair for serve's judge.
#include "cli/Commands.h"
#include "cli/KeyFile.h"
#include "common/Base64.h"

namespace cli {

namespace {

constexpr std::string_view kKeyUsage
    = "usage: norvane-cli key new FILE\n"
      "  Writes a new ECDSA P-256 key pair for serve's judge: the private key to FILE (PKCS#8 PEM,\n"
      "  readable by you alone) and the public key, SubjectPublicKeyInfo DER in base64, to FILE.pub\n"
      "  and to standard output. Refused when FILE exists. serve --key FILE signs with it;\n"
      "  check and read --judge-key FILE.pub trust it.\n";

} // namespace

int runKey(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {}, kKeyUsage, out, err, exitCode);
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 2 || parsed->positional[0] != "new")
        return usage(err, "key takes new and one FILE", kKeyUsage);
    const std::string& path = parsed->positional[1];
    const std::string pubPath = path + ".pub";
    auto key = MakeKeyFile(path);
    if (!key)
        return fail(err, key.error().message);
    const std::string publicKey = common::EncodeBase64((*key)->publicKey());
    if (auto st = common::WriteFile(pubPath, common::AsBytes(publicKey + "\n"), kOutputDurability); !st)
        return fail(err, st.error().message);
    out << publicKey << '\n';
    return kExitOk;
}

} // namespace cli
