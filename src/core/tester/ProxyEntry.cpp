#include "tester/ProxyEntry.h"

#include "common/Text.h"

namespace tester {

void SetLocation(ProxyEntry& entry, std::string_view gbk)
{
    common::CopyGbkText(entry.location, kLocationSize, gbk);
}

} // namespace tester
