// An HttpClient that answers from a script and remembers what it was asked.
#pragma once

#include <string>
#include <vector>

#include "platform/HttpClient.h"

namespace testing_support {

class FakeHttpClient final : public platform::HttpClient
{
public:
    // Every fetch returns this.
    common::Result<platform::HttpResponse> answer = platform::HttpResponse {};
    std::vector<std::string> urls;
    // The validators each fetch sent: If-None-Match, If-Modified-Since.
    std::vector<std::pair<std::string, std::string>> validators;

    void respond(common::Bytes body, long status = 200, std::string etag = {}, std::string lastModified = {})
    {
        answer = platform::HttpResponse { status, std::move(body), std::move(etag), std::move(lastModified) };
    }

    common::Result<platform::HttpResponse> fetch(std::string_view url, const platform::HttpOptions& options) override
    {
        urls.emplace_back(url);
        validators.emplace_back(options.ifNoneMatch, options.ifModifiedSince);
        return answer;
    }
};

} // namespace testing_support
