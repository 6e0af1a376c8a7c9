// The pool's fetcher of sources: files, http URLs with validators, https through the HTTP client.
#pragma once

#include <chrono>
#include <memory>

#include "platform/HttpClient.h"
#include "pool/Sources.h"

namespace pool {

struct SourceFetchOptions
{
    std::chrono::milliseconds connectTimeout { 8000 };
    std::chrono::milliseconds totalTimeout { 60000 };
    int maxRedirects = 5;
};

// Files are read whole, bounded, and stand for "not modified" while their time and size stay
// (their validator is "file:TIME:SIZE"). http URLs are fetched on our own connection with
// If-None-Match / If-Modified-Since and a 304 taken as not modified; https URLs (and redirects to
// them) go through https, without validators, when it is given, else fail naming the lack.
std::unique_ptr<SourceFetcher> MakeSourceFetcher(std::shared_ptr<platform::HttpClient> https,
    SourceFetchOptions options = {});

} // namespace pool
