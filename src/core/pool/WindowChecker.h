// The PoolChecker of the check window check --verify uses: a connect probe, then the judge
// through the proxy when a verifier is given.
#pragma once

#include <functional>
#include <string>

#include "pool/PoolChecker.h"
#include "tester/CheckWindow.h"

namespace pool {

// GBK location of a host-order address.
using ExitLocator = std::function<std::string(std::uint32_t ipKey)>;

class WindowChecker final : public PoolChecker
{
public:
    // verifier may be null (a connect is then a pass); it must outlive the checker. locate names the
    // exit's location and may be empty.
    WindowChecker(verify::Verifier* verifier, tester::CheckOptions options, ExitLocator locate = {});

    void run(const PoolCheckSource& source, const PoolCheckSink& sink, const PoolCheckPump& pump) override;
    std::int32_t window() const override;

private:
    verify::Verifier* m_verifier;
    tester::CheckOptions m_options;
    ExitLocator m_locate;
};

} // namespace pool
