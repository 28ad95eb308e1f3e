#pragma once

// Child processes for the real-host tests (jackd, Xvfb, jalv). Each child runs in a
// process group of its own, so stopping it also stops whatever it started, and the
// destructor always stops it: a failing test leaves nothing behind.

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class Spawned
{
public:
    /** Starts argv[0] (searched in PATH) with its output going to logFile. */
    Spawned (const std::vector<std::string>& argv, const std::string& logFile)
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);

        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0)
        {
            ::setpgid (0, 0);
            // Should the test process die without running its destructors, the child
            // (the JACK server above all) goes with it.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit (1);
            ::signal (SIGPIPE, SIG_DFL); // the test programs ignore it; the child starts as from a shell
            const int devNull = ::open ("/dev/null", O_RDONLY);
            const int log = ::open (logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (devNull, 0);
            ::dup2 (log, 1);
            ::dup2 (log, 2);
            ::execvp (args[0], args.data());
            ::_exit (127);
        }

        if (pid > 0)
            ::setpgid (pid, pid); // also from here, so the group exists before we ever signal it
    }

    ~Spawned() { stop(); }

    Spawned (const Spawned&) = delete;
    Spawned& operator= (const Spawned&) = delete;

    bool started() const noexcept { return pid > 0; }

    bool isRunning()
    {
        if (pid <= 0)
            return false;

        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            ::kill (-pid, SIGKILL); // anything the child left behind in its group
            pid = -1;
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            endSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            return false;
        }
        return true;
    }

    /** The exit code once isRunning() has seen the child end by itself; -1 until then, or
        when a signal ended it. */
    int getExitCode() const noexcept { return exitCode; }

    /** How the child ended by itself, for failure messages. */
    std::string howItEnded() const
    {
        if (endSignal != 0)
            return "killed by signal " + std::to_string (endSignal);
        return exitCode >= 0 ? "exited with code " + std::to_string (exitCode) : "still running or stopped by the test";
    }

    /** SIGTERM to the whole group, SIGKILL after a grace period. */
    void stop()
    {
        if (pid <= 0)
            return;

        ::kill (-pid, SIGTERM);

        for (int i = 0; i < 50; ++i)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                ::kill (-pid, SIGKILL);
                pid = -1;
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        ::kill (-pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int exitCode = -1, endSignal = 0;
};

/** Runs a short command to its end; returns its exit code and output. A command that has
    not ended when the time is up is stopped, with all it started, and gives -1: a JACK client
    can wait for ever on a server that no longer answers, and the test must go on or fail, never
    hang. */
inline std::pair<int, juce::String> runCommand (const juce::StringArray& argv, int timeoutMs = 10000)
{
    const juce::TemporaryFile output;
    std::vector<std::string> args;
    for (const auto& a : argv)
        args.push_back (a.toStdString());

    Spawned child (args, output.getFile().getFullPathName().toStdString());
    if (! child.started())
        return { -1, {} };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (child.isRunning())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            child.stop();
            return { -1, output.getFile().loadFileAsString() + "\n(stopped after " + juce::String (timeoutMs) + " ms)" };
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return { child.getExitCode(), output.getFile().loadFileAsString() };
}

/** Whether the program is installed where the shell finds it. */
inline bool onPath (const char* program)
{
    return runCommand ({ "sh", "-c", juce::String ("command -v ") + program }).first == 0;
}

/** Sets an environment variable for the lifetime of the object. */
class ScopedEnv
{
public:
    ScopedEnv (const char* nameIn, const std::string& value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadPrevious = true;
        ::setenv (name, value.c_str(), 1);
    }

    ~ScopedEnv()
    {
        if (hadPrevious)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::string previous;
    bool hadPrevious = false;
};
