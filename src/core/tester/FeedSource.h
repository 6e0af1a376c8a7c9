// Where the read command finds the Feed, and how it asks for it to be fetched again.
#pragma once

#include <string>

#include "common/Bytes.h"

namespace tester {

// Implemented by the front end over the Feed buffer it owns. Called on the read command's thread.
class FeedSource
{
public:
    virtual ~FeedSource() = default;

    // The decompressed Feed; empty when there is none. A Feed that is present passed ValidateFeed.
    // The view stays valid until the next reload() or until the owner releases the Feed.
    virtual common::ByteView feed() = 0;
    // Fetches the Feed again and refreshes what depends on it (LoadFeed, then UpdateFromFeed).
    virtual void reload() = 0;
    // The URL the Feed was downloaded from (its publisher names the default judge); empty when
    // unknown, and the default data URL is then assumed.
    virtual std::string dataUrl() { return {}; }
};

} // namespace tester
