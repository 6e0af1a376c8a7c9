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

    void respond(common::Bytes body, long status = 200) { answer = platform::HttpResponse { status, std::move(body) }; }

    common::Result<platform::HttpResponse> fetch(std::string_view url, const platform::HttpOptions&) override
    {
        urls.emplace_back(url);
        return answer;
    }
};

} // namespace testing_support
