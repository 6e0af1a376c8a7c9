// InterruptWatch on signal handlers for SIGINT and SIGTERM.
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

} // namespace

InterruptWatch::InterruptWatch()
{
    interrupted = 0;
    previousInt = std::signal(SIGINT, onInterrupt);
    previousTerm = std::signal(SIGTERM, onInterrupt);
}

InterruptWatch::~InterruptWatch()
{
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
}

bool InterruptWatch::requested() const
{
    return interrupted != 0;
}

} // namespace platform
