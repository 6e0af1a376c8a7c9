// InterruptWatch on signal handlers for SIGINT and SIGTERM; SIGPIPE is ignored meanwhile, so a
// peer that hangs up mid-answer ends a write, not the process.
#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

// Set from a signal handler, so nothing but a lock-free flag.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int)
{
    interrupted = 1;
}

using Handler = void (*)(int);
Handler previousInt = SIG_DFL;
Handler previousTerm = SIG_DFL;
Handler previousPipe = SIG_DFL;

} // namespace

InterruptWatch::InterruptWatch()
{
    interrupted = 0;
    previousInt = std::signal(SIGINT, onInterrupt);
    previousTerm = std::signal(SIGTERM, onInterrupt);
    previousPipe = std::signal(SIGPIPE, SIG_IGN);
}

InterruptWatch::~InterruptWatch()
{
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    std::signal(SIGPIPE, previousPipe);
}

bool InterruptWatch::requested() const
{
    return interrupted != 0;
}

} // namespace platform
