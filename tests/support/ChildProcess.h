// Runs a program as a child process and reads its stdout line by line with a time limit.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h> // before windows.h, for the tests that use both
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace testing_support {

#ifdef _WIN32
// The child runs in a process group of its own, so that Ctrl-Break reaches it and not us.
class ChildProcess
{
public:
    // What stop() answers when no console event could reach the child (wine without a console):
    // the child was ended by force, so nothing is known about how it would have stopped.
    static constexpr int kNotDelivered = -2;

    explicit ChildProcess(const std::vector<std::string>& argv)
    {
        SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
        HANDLE write = nullptr;
        if (!::CreatePipe(&m_out, &write, &inherit, 0))
            throw std::runtime_error("pipe failed");
        ::SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        std::string commandLine;
        for (const auto& a : argv)
            commandLine += (commandLine.empty() ? "" : " ") + quoted(a);
        PROCESS_INFORMATION info {};
        const BOOL started = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info);
        ::CloseHandle(write);
        if (!started)
            throw std::runtime_error("cannot start " + argv[0]);
        ::CloseHandle(info.hThread);
        m_process = info.hProcess;
        m_id = info.dwProcessId;
    }
    ~ChildProcess()
    {
        if (m_process != nullptr) {
            ::TerminateProcess(m_process, 1);
            ::WaitForSingleObject(m_process, INFINITE);
            ::CloseHandle(m_process);
        }
        ::CloseHandle(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of stdout without its newline, or nothing on end of file or after the limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            // An anonymous pipe cannot be waited on with a time limit; look every few milliseconds.
            DWORD ready = 0;
            if (!::PeekNamedPipe(m_out, nullptr, 0, nullptr, &ready, nullptr))
                return std::nullopt; // the child closed its end
            if (ready == 0) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            char buf[512];
            DWORD n = 0;
            if (!::ReadFile(m_out, buf, ready < sizeof buf ? ready : sizeof buf, &n, nullptr) || n == 0)
                return std::nullopt;
            m_buffer.append(buf, n);
        }
    }

    // Asks the child to stop as Ctrl-Break does (Windows has no signals to send) and waits for the
    // exit; the exit code, or kNotDelivered when the event could not be sent and the child was
    // ended by force. sig only names the request, as on POSIX.
    int stop(int sig)
    {
        (void)sig;
        const bool delivered = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_id) != 0;
        if (!delivered || ::WaitForSingleObject(m_process, 10000) != WAIT_OBJECT_0) {
            ::TerminateProcess(m_process, 1);
            ::WaitForSingleObject(m_process, INFINITE);
            ::CloseHandle(m_process);
            m_process = nullptr;
            return delivered ? -1 : kNotDelivered;
        }
        DWORD code = 1;
        ::GetExitCodeProcess(m_process, &code);
        ::CloseHandle(m_process);
        m_process = nullptr;
        return static_cast<int>(code);
    }

private:
    // One argument as CommandLineToArgvW splits it back out.
    static std::string quoted(const std::string& arg)
    {
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
            return arg;
        std::string out = "\"";
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');
        return out + '"';
    }

    HANDLE m_process = nullptr;
    HANDLE m_out = nullptr;
    DWORD m_id = 0;
    std::string m_buffer;
};
#else
class ChildProcess
{
public:
    // Never answered on POSIX, where a signal always reaches the child; see the Windows class.
    static constexpr int kNotDelivered = -2;

    explicit ChildProcess(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of stdout without its newline, or nothing on end of file or after the limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p { m_out, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[512];
            const auto n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Sends sig and waits for the exit; the exit status, or -1 when it did not end normally.
    int stop(int sig)
    {
        ::kill(m_pid, sig);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};
#endif

} // namespace testing_support
