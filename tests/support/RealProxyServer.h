// A real proxy server from Debian, run by a test on loopback: its config written from a template
// under tests/interop, started in a process group of its own, waited for until its port answers,
// and ended with the whole group when the test is done. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace testing_support {

class RealProxyServer
{
public:
    // program's absolute path; args and the template's text have their @NAME@ fields replaced
    // from vars (LISTEN, "::1", says where to wait for it to answer), plus @PORT@ (a free loopback port), @DIR@ (a private directory) and @CONF@ (the
    // written config). An empty templateName writes no config.
    RealProxyServer(std::string program, std::vector<std::string> args, const std::string& templateName,
        std::map<std::string, std::string> vars)
        : m_program(std::move(program))
    {
        if (::access(m_program.c_str(), X_OK) != 0) {
            m_failure = m_program + " is not installed";
            return;
        }
        m_port = freePort();
        m_listen = vars.count("LISTEN") ? vars["LISTEN"] : "127.0.0.1";
        // Servers that drop their privileges write their logs as another user.
        ::chmod(m_dir.path().c_str(), 0777);
        vars["PORT"] = std::to_string(m_port);
        vars["DIR"] = m_dir.path().string();
        vars["CONF"] = m_dir.file("server.conf");
        vars.try_emplace("EXTRA", "");
        if (!templateName.empty()) {
            std::ifstream in(std::string(NORVANE_INTEROP_DIR) + "/" + templateName);
            std::stringstream text;
            text << in.rdbuf();
            m_dir.write("server.conf", fill(text.str(), vars));
        }
        std::vector<std::string> argv { m_program };
        for (const auto& a : args)
            argv.push_back(fill(a, vars));
        start(argv);
    }

    ~RealProxyServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        for (int i = 0; i < 300 && !reaped(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reaped()) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::kill(-m_pid, SIGKILL); // children it left in its group
    }

    RealProxyServer(const RealProxyServer&) = delete;
    RealProxyServer& operator=(const RealProxyServer&) = delete;

    // Empty when it runs and answers; else why not, for a skip message.
    const std::string& failure() const { return m_failure; }
    std::uint16_t port() const { return m_port; }
    std::string log(const std::string& name) const { return m_dir.read(name); }

private:
    static std::string fill(std::string text, const std::map<std::string, std::string>& vars)
    {
        for (const auto& [name, value] : vars) {
            const std::string field = "@" + name + "@";
            for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
                text.replace(at, field.size(), value);
        }
        return text;
    }

    static std::uint16_t freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    // Whether the server takes connections where it listens (127.0.0.1, or LISTEN: ::1 or 127.x.y.z).
    bool answers(std::uint16_t port) const
    {
        const bool v6 = m_listen == "::1";
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        bool up;
        if (v6) {
            sockaddr_in6 addr {};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_loopback;
            addr.sin6_port = htons(port);
            up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        } else {
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            ::inet_pton(AF_INET, m_listen.c_str(), &addr.sin_addr);
            addr.sin_port = htons(port);
            up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
        ::close(fd);
        return up;
    }

    bool reaped()
    {
        if (m_exited)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
        }
        return m_exited;
    }

    void start(const std::vector<std::string>& argv)
    {
        std::vector<char*> raw;
        for (const auto& a : argv)
            raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string out = m_dir.file("output.log");
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int error = ::posix_spawn(&m_pid, m_program.c_str(), &files, &attr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        if (error != 0) {
            m_pid = 0;
            m_failure = "cannot start " + m_program + ": " + std::strerror(error);
            return;
        }
        for (int i = 0; i < 1000; ++i) {
            if (answers(m_port))
                return;
            if (reaped()) {
                m_failure = m_program + " exited at start: " + m_dir.read("output.log").substr(0, 400);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_failure = m_program + " did not answer on port " + std::to_string(m_port) + " within 10 s";
    }

    std::string m_program;
    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::string m_listen;
    pid_t m_pid = 0;
    bool m_exited = false;
    int m_status = 0;
    std::string m_failure;
};

} // namespace testing_support
