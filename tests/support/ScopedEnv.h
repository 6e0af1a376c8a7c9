// Environment and working-directory changes that undo themselves.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline void SetEnv(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // An empty value removes the variable there.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

// Sets (or, with nothing, removes) one environment variable until destroyed.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, std::optional<std::string> value)
        : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        SetEnv(m_name, value);
    }
    ~ScopedEnv()
    {
        SetEnv(m_name, m_old);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Keeps the machine's proxy settings away from tests that talk to loopback servers.
class NoProxyEnvironment
{
public:
    NoProxyEnvironment()
    {
        for (const char* name :
            { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY" })
            m_vars.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        m_vars.emplace_back(std::make_unique<ScopedEnv>("no_proxy", "*"));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_vars;
};

class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const std::filesystem::path& dir)
        : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir()
    {
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
    }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::filesystem::path m_old;
};

} // namespace testing_support
