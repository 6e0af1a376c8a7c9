// The ProxyFetcher on Asio: every transfer is a tunnel (or a connect) and one GET on the loop of
// the calling thread, on Linux and Windows alike.
#pragma once

#include <memory>

#include "platform/ProxyFetcher.h"

namespace proxy {

// A fetcher with an event loop of its own, run by poll() on the caller's thread. Answers are
// parsed with Beast: heads up to 16 KiB, bodies cut at ProxyFetchOptions::maxBodyBytes (the cut
// reported, the bytes before it kept). No redirect is followed.
std::unique_ptr<platform::ProxyFetcher> MakeProxyFetcher();

} // namespace proxy
