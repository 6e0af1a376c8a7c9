// A deterministic city-level location database for the benchmarks, shaped like the Chinese
// databases the program was made for: about 334,000 ranges over the whole address space with
// about 90,000 distinct texts: some 3,600 countries ("province and city" texts and foreign
// countries) and some 86,000 areas (a few carriers shared by 40% of the ranges, and organisations
// that own a range or two). One range in 64 is followed by a gap. Built in memory, nothing fetched.
#pragma once

#include "common/Text.h"
#include "net/LocationDatabaseBuilder.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench_support {

struct SyntheticDatabase
{
    common::Bytes bytes;
    std::size_t ranges = 0;
    std::size_t distinctTexts = 0;
};

inline std::vector<std::string> GbkPool(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> out;
    for (const char* t : utf8)
        out.push_back(common::Utf8ToGbk(t).value_or("?"));
    return out;
}

inline SyntheticDatabase MakeSyntheticDatabase(std::size_t rangeCount = 334000)
{
    std::mt19937 rng(20260622);
    const auto syllables = GbkPool({"安", "北", "长", "东", "丰", "广", "海", "河", "华", "江", "金", "兰", "临",
        "龙", "南", "宁", "平", "青", "山", "上", "石", "泰", "天", "西", "新", "阳", "永", "云", "中", "州"});
    const auto provinces = GbkPool({"北京市", "天津市", "河北省", "山西省", "辽宁省", "吉林省", "江苏省", "浙江省",
        "安徽省", "福建省", "江西省", "山东省", "河南省", "湖北省", "湖南省", "广东省", "海南省", "四川省", "贵州省",
        "云南省", "陕西省", "甘肃省", "青海省", "台湾省", "广西", "内蒙古", "西藏", "宁夏", "新疆", "上海市",
        "重庆市", "黑龙江省"});
    const auto carriers = GbkPool({"电信", "联通", "移动", "铁通", "教育网", "长城宽带", "广电网", "鹏博士",
        "电信ADSL", "联通ADSL", "移动数据中心", "电信IDC机房", "阿里云", "腾讯云", "华为云"});
    const auto kinds = GbkPool({"大学", "中学", "网吧", "公司", "医院", "图书馆", "科技园", "研究所", "宾馆",
        "银行", "政府", "电视台"});
    const auto city = common::Utf8ToGbk("市").value_or("?");
    const auto word = [&](std::size_t n) {
        std::string w;
        for (std::size_t i = 0; i < n; ++i)
            w += syllables[rng() % syllables.size()];
        return w;
    };

    std::vector<std::string> countries;
    for (const auto& p : provinces)
        for (int c = 0; c < 105; ++c)
            countries.push_back(p + word(2) + city);
    for (int c = 0; c < 250; ++c)
        countries.push_back(word(3));
    // Three syllables and a kind name each, all different.
    std::vector<std::string> areas;
    for (std::size_t a = 0; a < 100000; ++a)
        areas.push_back(syllables[a % 30] + syllables[a / 30 % 30] + syllables[a / 900 % 30] + kinds[a / 27000]);

    net::LocationDatabaseBuilder builder;
    // Squared draws favour the first countries, as a few provinces hold most ranges.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::uint64_t span = (std::uint64_t(1) << 32) / rangeCount;
    std::uint64_t at = 1 << 24;
    for (std::size_t i = 0; i < rangeCount && at < 0xFFFFFFFF; ++i) {
        const std::uint64_t size = 1 + rng() % (span * 2 - span / 8 - span / 16);
        const std::uint64_t end = std::min<std::uint64_t>(at + size - 1, 0xFFFFFFFE);
        const double u = unit(rng);
        const std::string& country = countries[static_cast<std::size_t>(u * u * countries.size())];
        const std::string& area = rng() % 5 < 2 ? carriers[rng() % carriers.size()] : areas[rng() % areas.size()];
        (void)builder.add(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end), country, area);
        at = end + 1 + (rng() % 64 == 0 ? size : 0);
    }
    SyntheticDatabase db;
    if (auto built = builder.build())
        db.bytes = std::move(*built);
    db.ranges = builder.rangeCount();
    db.distinctTexts = builder.distinctTextCount();
    return db;
}

} // namespace bench_support
