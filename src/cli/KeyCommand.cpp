// norvane-cli key new: a key pair for serve's judge.
#include "cli/Commands.h"
#include "cli/KeyFile.h"
#include "common/Base64.h"

#include <array>

namespace cli {

namespace {

constexpr std::string_view kKeyNewUsage
    = "usage: norvane-cli key new FILE\n"
      "  Writes a new ECDSA P-256 key pair for serve's judge: the private key to FILE (PKCS#8 PEM,\n"
      "  readable by you alone) and the public key, SubjectPublicKeyInfo DER in base64, to FILE.pub\n"
      "  and to standard output. Refused when FILE exists. serve signs with FILE given as its key;\n"
      "  check and read trust FILE.pub given as the judge's key.\n";

int keyNew(Args args, std::ostream& out, std::ostream& err)
{
    int exitCode = kExitOk;
    auto parsed = parseCommand(args, {}, kKeyNewUsage, out, err, exitCode);
    // Nothing parsed means the command ends here, with the code parseCommand left in exitCode.
    if (!parsed)
        return exitCode;
    if (parsed->positional.size() != 1)
        return usage(err, "key new takes one FILE", kKeyNewUsage);
    const std::string& path = parsed->positional[0];
    const std::string pubPath = path + ".pub";
    // The private key goes first: MakeKeyFile refuses a path that exists, so a refused run stops
    // before it touches the .pub file beside it.
    auto key = MakeKeyFile(path);
    if (!key)
        return fail(err, key.error().message);
    const std::string publicKey = common::EncodeBase64((*key)->publicKey());
    // The file gets the same line as standard output, newline included.
    if (auto st = common::WriteFile(pubPath, common::AsBytes(publicKey + "\n"), kOutputDurability); !st)
        return fail(err, st.error().message);
    // Printed only once both files are written, so a public key on standard output has its private
    // key on disk.
    out << publicKey << '\n';
    return kExitOk;
}

} // namespace

int runKey(Args args, std::ostream& out, std::ostream& err)
{
    // A further subcommand needs a row here: its name, its help line and a handler with keyNew's
    // signature.
    static const std::array commands = {
        Command{"new", "write a new key pair for the judge's signatures", keyNew},
    };
    return dispatch("norvane-cli key", commands, args, out, err);
}

} // namespace cli
