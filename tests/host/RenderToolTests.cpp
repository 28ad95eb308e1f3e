// The render tool, run as a child process the way a user runs it: files in, file out,
// a summary on stdout and one line on stderr for every error.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include "ReferenceOversampler.h"
#include "SpecialNodes.h"
#include "WavFiles.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

extern char** environ;

namespace
{
    struct RunResult
    {
        int exitCode = -1;   // 128 + the signal's number when a signal ended the tool
        int signal = 0;      // the signal that ended the tool, if one did
        std::string out, err;
    };

    std::string readText (const juce::File& f)
    {
        std::ifstream in (f.getFullPathName().toStdString(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    /** The tool running in the background, with stdout and stderr going to files of its own. */
    struct RunningRender
    {
        pid_t pid = 0;
        juce::File outFile, errFile;

        /** Waits for the tool to end and collects what it wrote. */
        RunResult finish()
        {
            RunResult result;
            int status = 0;
            waitpid (pid, &status, 0);
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            result.out = readText (outFile);
            result.err = readText (errFile);
            outFile.deleteFile();
            errFile.deleteFile();
            return result;
        }

        bool hasEnded() const
        {
            siginfo_t info {};
            return waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        }

        /** Waits until the render's temporary file in `folder` holds more than `bytes`;
            none when the tool ended first (or never got there in 30 s). */
        juce::File waitForTemporaryFile (const juce::File& folder, juce::int64 bytes) const
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 30000;
            while (! hasEnded() && juce::Time::getMillisecondCounter() < deadline)
            {
                for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*_temp*"))
                    if (f.getSize() > bytes)
                        return f;
                juce::Thread::sleep (2);
            }
            return {};
        }
    };

    /** Starts the tool in `cwd`. A file size limit, when given, applies to the child only
        (it is lifted again once the child has started). With `outputFd`, stdout and stderr
        both go there instead of to files. Returns a pid of 0 on failure. */
    RunningRender startRender (const std::vector<std::string>& args, const juce::File& cwd, rlim_t fileSizeLimit = 0, int outputFd = -1)
    {
        RunningRender running;
        running.outFile = cwd.getSiblingFile (cwd.getFileName() + ".stdout");
        running.errFile = cwd.getSiblingFile (cwd.getFileName() + ".stderr");

        std::vector<std::string> all { BROMMEL_RENDER_TOOL };
        all.insert (all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (outputFd >= 0)
        {
            posix_spawn_file_actions_adddup2 (&actions, outputFd, 1);
            posix_spawn_file_actions_adddup2 (&actions, outputFd, 2);
        }
        else
        {
            posix_spawn_file_actions_addopen (&actions, 1, running.outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen (&actions, 2, running.errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addchdir_np (&actions, cwd.getFullPathName().toRawUTF8());

        // A signal such as SIGSEGV or SIGQUIT ends the tool with a core dump, which would land
        // in the test's folder: the child starts with none.
        rlimit savedCore {};
        getrlimit (RLIMIT_CORE, &savedCore);
        rlimit noCore = savedCore;
        noCore.rlim_cur = 0;
        setrlimit (RLIMIT_CORE, &noCore);

        rlimit saved {};
        void (*savedHandler) (int) = nullptr;
        if (fileSizeLimit > 0)
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            limited.rlim_cur = fileSizeLimit;
            setrlimit (RLIMIT_FSIZE, &limited);
            savedHandler = std::signal (SIGXFSZ, SIG_IGN); // a write past the limit then fails instead of killing
        }

        // The tool starts as from a shell, with every signal at its default action (the test
        // program ignores SIGPIPE), except that a file size limit comes with SIGXFSZ ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults, none;
        sigfillset (&defaults);
        if (fileSizeLimit > 0)
            sigdelset (&defaults, SIGXFSZ);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        const int spawned = posix_spawn (&running.pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        setrlimit (RLIMIT_CORE, &savedCore);

        if (fileSizeLimit > 0)
        {
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, savedHandler);
        }

        if (spawned != 0)
        {
            ADD_FAILURE() << "could not start " << argv[0];
            running.pid = 0;
        }
        return running;
    }

    /** An environment variable for the tools started while it lives. */
    struct ScopedVariable
    {
        ScopedVariable (const char* n, const char* value) : name (n)
        {
            if (const char* v = std::getenv (n))
                previous = v;
            setenv (n, value, 1);
        }

        ~ScopedVariable()
        {
            if (previous)
                setenv (name, previous->c_str(), 1);
            else
                unsetenv (name);
        }

        const char* name;
        std::optional<std::string> previous;
    };

    /** Runs the tool in `cwd` to its end, with stdout and stderr kept apart. */
    RunResult runRender (const std::vector<std::string>& args, const juce::File& cwd, rlim_t fileSizeLimit = 0)
    {
        auto running = startRender (args, cwd, fileSizeLimit);
        return running.pid != 0 ? running.finish() : RunResult {};
    }

    /** A render's command line: the input and output files, then the settings. */
    std::vector<std::string> withFiles (const char* in, const char* out, std::vector<std::string> settings)
    {
        settings.insert (settings.begin(), { in, out });
        return settings;
    }

    /** Reads a WAV file the render wrote; a file that cannot be read fails the test. */
    brommel_test::WavAudio readWav (const juce::File& f)
    {
        auto a = brommel_test::readWav (f);
        if (! a.read)
            ADD_FAILURE() << "cannot read " << f.getFullPathName();
        return a;
    }

    juce::AudioBuffer<float> noise (int channels, int n, float amplitude, juce::int64 seed)
    {
        juce::Random r (seed);
        juce::AudioBuffer<float> b (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, amplitude * (r.nextFloat() * 2.0f - 1.0f));
        return b;
    }

    /** Drum-like bursts over a quiet tone: enough for the compressor to act on. */
    juce::AudioBuffer<float> bursts (int channels, int n, double rate)
    {
        juce::AudioBuffer<float> b (channels, n);
        const int period = (int) (0.25 * rate);
        for (int i = 0; i < n; ++i)
        {
            const double t = (i % period) / rate;
            const double v = 0.8 * std::exp (-t / 0.08) * std::sin (2.0 * juce::MathConstants<double>::pi * 90.0 * t)
                           + 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate);
            for (int ch = 0; ch < channels; ++ch)
                b.setSample (ch, i, (float) v);
        }
        return b;
    }

    double summaryValue (const std::string& out, const std::string& pattern)
    {
        std::smatch m;
        if (! std::regex_search (out, m, std::regex (pattern)))
        {
            ADD_FAILURE() << "no '" << pattern << "' in:\n" << out;
            return 0.0;
        }
        return std::stod (m[1].str());
    }

    /** The tool refused to render: nothing on stdout and one error line on stderr that
        names `says`. */
    void expectRefusal (const RunResult& r, const std::string& says)
    {
        EXPECT_NE (r.exitCode, 0);
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ (r.err.rfind ("render: error: ", 0), 0u) << r.err;
        EXPECT_TRUE (! r.err.empty() && r.err.back() == '\n') << r.err;
        EXPECT_NE (r.err.find (says), std::string::npos) << r.err;
    }

    int oversamplerLatency (int exponent) { return brommel_test::referenceOversamplerLatency (exponent); }

    void expectSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gain = 1.0f, float tolerance = 0.0f)
    {
        ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_NEAR (b.getSample (ch, i), a.getSample (ch, i) * gain, tolerance) << "channel " << ch << " sample " << i;
    }

    //==========================================================================
    // Audio files made byte by byte, for inputs no ordinary writer makes.

    std::string littleEndian (uint32_t v, int bytes)
    {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += (char) ((v >> (8 * i)) & 0xff);
        return s;
    }

    std::string bigEndian (uint32_t v, int bytes)
    {
        auto s = littleEndian (v, bytes);
        return { s.rbegin(), s.rend() };
    }

    /** A RIFF chunk (little-endian size) or, with `big`, an IFF chunk; padded to an even length. */
    std::string chunk (const char* id, const std::string& body, bool big = false)
    {
        const auto n = (uint32_t) body.size();
        return std::string (id, 4) + (big ? bigEndian (n, 4) : littleEndian (n, 4)) + body + (body.size() % 2 ? std::string (1, '\0') : "");
    }

    std::string riff (const std::string& chunks) { return "RIFF" + littleEndian ((uint32_t) chunks.size() + 4, 4) + "WAVE" + chunks; }

    /** A PCM fmt chunk at 48 kHz. */
    std::string fmtChunk (int channels, int bits, int blockAlign, uint32_t byteRate)
    {
        return chunk ("fmt ", littleEndian (1, 2) + littleEndian ((uint32_t) channels, 2) + littleEndian (48000, 4)
                              + littleEndian (byteRate, 4) + littleEndian ((uint32_t) blockAlign, 2) + littleEndian ((uint32_t) bits, 2));
    }

    std::string pcmFmt (int channels, int bits)
    {
        const int align = channels * ((bits + 7) / 8);
        return fmtChunk (channels, bits, align, (uint32_t) (align * 48000));
    }

    /** An RF64 file: its sizes stand in the ds64 chunk, which announces `dataBytes` of samples. */
    std::string rf64 (const std::string& fmt, const std::string& samples, uint32_t dataBytes)
    {
        const auto size64 = [] (uint32_t v) { return littleEndian (v, 4) + littleEndian (0, 4); };
        const auto unknown = littleEndian (0xffffffffu, 4);
        const auto frames = dataBytes / 4; // stereo 16-bit
        const auto rest = "WAVE" + chunk ("ds64", size64 (0) + size64 (dataBytes) + size64 (frames) + littleEndian (0, 4))
                          + fmt + "data" + unknown + samples;
        const auto ds64At = rest.find ("ds64") + 8;
        return "RF64" + unknown + rest.substr (0, ds64At) + size64 ((uint32_t) rest.size() + dataBytes - (uint32_t) samples.size())
               + rest.substr (ds64At + 8);
    }

    std::string form (const char* type, const std::string& chunks) { return "FORM" + bigEndian ((uint32_t) chunks.size() + 4, 4) + type + chunks; }

    /** The sample rate as AIFF stores it: an 80-bit IEEE extended number. */
    std::string extended (uint32_t rate)
    {
        int exponent = 31;
        while ((rate & 0x80000000u) == 0)
        {
            rate <<= 1;
            --exponent;
        }
        return bigEndian ((uint32_t) (16383 + exponent), 2) + bigEndian (rate, 4) + std::string (4, '\0');
    }

    std::string commChunk (int channels, uint32_t frames, int bits, const std::string& compression = {})
    {
        return chunk ("COMM", bigEndian ((uint32_t) channels, 2) + bigEndian (frames, 4) + bigEndian ((uint32_t) bits, 2) + extended (48000) + compression, true);
    }

    std::string ssndChunk (const std::string& data) { return chunk ("SSND", std::string (8, '\0') + data, true); }

    /** Interleaved stereo frames as 16-bit samples, and the floats they stand for. */
    struct Pcm16
    {
        std::string little, big;
        juce::AudioBuffer<float> audio;
    };

    Pcm16 pcm16 (int frames)
    {
        Pcm16 p;
        p.audio.setSize (2, frames);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto v = (int16_t) ((i * 2731 + ch * 9000) % 60000 - 30000) & ~0xf; // 12 bits suffice
                p.little += littleEndian ((uint16_t) v, 2);
                p.big += bigEndian ((uint16_t) v, 2);
                p.audio.setSample (ch, i, (float) v / 32768.0f);
            }
        return p;
    }

    bool writeBytes (const juce::File& f, const std::string& bytes)
    {
        return f.replaceWithData (bytes.data(), bytes.size());
    }

    class RenderTool : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // ctest runs these tests in parallel processes: the folder name must be unique to this one.
            const auto name = "brommel-render-" + juce::String ((int) getpid()) + "-" + juce::String::toHexString (juce::Random().nextInt64());
            dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
            ASSERT_TRUE (dir.createDirectory());
        }

        void TearDown() override { dir.deleteRecursively(); }

        juce::File file (const char* name) const { return dir.getChildFile (name); }

        juce::StringArray listing() const
        {
            juce::StringArray names;
            for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
                names.add (f.getFileName());
            names.sort (false);
            return names;
        }

        juce::File dir;
    };
}

//==============================================================================
TEST_F (RenderTool, RendersTheDemoSoThatANewUserSeesItWork)
{
    // A name of 250 bytes is still a legal file name, even though the temporary file
    // written next to it needs a name of its own.
    const std::string longName = std::string (246, 'n') + ".wav";

    struct Case { std::vector<std::string> args; std::string output; };
    const Case cases[] = {
        { {},                                "demo-out.wav" },
        { { "--demo", "mine.wav" },          "mine.wav" },
        { { "--demo", "--block=100", "mine.wav" }, "mine.wav" },
        { { "--demo", "LOUD.WAV" },          "LOUD.WAV" },
        { { "--demo", longName },            longName },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        file (c.output.c_str()).replaceWithText ("an older file that the render replaces");

        const auto r = runRender (c.args, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (r.err, "");

        const auto a = readWav (file (c.output.c_str()));
        EXPECT_EQ (a.samples.getNumChannels(), 2);
        EXPECT_EQ (a.rate, 48000.0);
        EXPECT_TRUE (a.isFloat);
        EXPECT_EQ (a.bits, 32);
        EXPECT_GE (a.samples.getNumSamples(), 48000 * 2);

        // The compressor visibly acts on the demo, and the summary says so.
        EXPECT_GE (summaryValue (r.out, "largest gain reduction ([0-9.]+) dB"), 3.0);
        EXPECT_LT (summaryValue (r.out, "rms out (-?[0-9.]+) dBFS"), summaryValue (r.out, "rms in +(-?[0-9.]+) dBFS") - 1.0);
        EXPECT_NE (r.out.find ("realtime factor"), std::string::npos);

        EXPECT_EQ (listing(), juce::StringArray (c.output.c_str())) << "no temporary file is left behind";
        file (c.output.c_str()).deleteFile();
    }
}

TEST_F (RenderTool, MonoAndStereoFilesKeepTheirShape)
{
    // A mono file must come out as the left channel of the same signal rendered in stereo
    // with both channels equal: the processor treats mono as its left channel.
    struct Case { double rate; int bits; int block; const char* settings; };
    const Case cases[] = {
        { 48000.0, 32, 512,  "oversampling=1" },
        { 44100.0, 16, 100,  "oversampling=2" },
        { 96000.0, 24, 4096, "oversampling=0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (c.bits) + " bits, " + c.settings);
        const int n = (int) (1.5 * c.rate) + 17;
        const auto stereo = bursts (2, n, c.rate);
        juce::AudioBuffer<float> mono (1, n);
        mono.copyFrom (0, 0, stereo, 0, 0, n);
        ASSERT_TRUE (brommel_test::writeWav (file ("mono.wav"), mono, c.rate, c.bits));
        ASSERT_TRUE (brommel_test::writeWav (file ("stereo.wav"), stereo, c.rate, c.bits));

        const std::vector<std::string> common { "threshold=-24", "ratio=4", "thd=60", c.settings, "--block=" + std::to_string (c.block) };
        const auto rm = runRender (withFiles ("mono.wav", "mono-out.wav", common), dir);
        const auto rs = runRender (withFiles ("stereo.wav", "stereo-out.wav", common), dir);
        ASSERT_EQ (rm.exitCode, 0) << rm.err;
        ASSERT_EQ (rs.exitCode, 0) << rs.err;
        EXPECT_NE (rm.out.find ("mono"), std::string::npos);
        EXPECT_NE (rs.out.find ("stereo"), std::string::npos);

        const auto m = readWav (file ("mono-out.wav"));
        const auto s = readWav (file ("stereo-out.wav"));
        ASSERT_EQ (m.samples.getNumChannels(), 1);
        ASSERT_EQ (s.samples.getNumChannels(), 2);
        EXPECT_EQ (m.samples.getNumSamples(), n);
        EXPECT_EQ (s.samples.getNumSamples(), n);
        EXPECT_EQ (m.rate, c.rate);
        EXPECT_TRUE (m.isFloat && s.isFloat);

        for (int i = 0; i < n; ++i)
            ASSERT_EQ (m.samples.getSample (0, i), s.samples.getSample (0, i)) << "sample " << i;

        EXPECT_GE (summaryValue (rs.out, "largest gain reduction ([0-9.]+) dB"), 3.0);
    }
}

TEST_F (RenderTool, LatencyIsCompensatedSoAClickStaysInPlace)
{
    // Quiet noise with a click at sample k. At mix 0 the output is the dry signal through the
    // oversampling filters, delayed by their latency; with that latency dropped it is the
    // input through the filters alone, sample for sample (the input itself at "OS off").
    const int n = 6000, k = 1234;
    auto input = noise (2, n, 0.01f, 99);
    input.setSample (0, k, 0.9f);
    input.setSample (1, k, -0.9f);
    ASSERT_TRUE (brommel_test::writeWav (file ("click.wav"), input, 48000.0));

    for (int os = 0; os <= 2; ++os)
        for (int block : { 512, 1, 333 })
        {
            SCOPED_TRACE ("oversampling " + std::to_string (os) + ", block " + std::to_string (block));
            const auto r = runRender ({ "click.wav", "out.wav", "mix=0", "threshold=-40", "thd=100",
                                        "oversampling=" + std::to_string (os), "--block=" + std::to_string (block) }, dir);
            ASSERT_EQ (r.exitCode, 0) << r.err;
            EXPECT_EQ (summaryValue (r.out, "latency ([0-9]+) samples"), oversamplerLatency (os));
            expectSameAudio (brommel_test::resampledAndAligned (input, os), readWav (file ("out.wav")).samples, 1.0f,
                             os == 0 ? 0.0f : 1.0e-7f); // JUCE's filters round their state to 0 at block ends
        }
}

TEST_F (RenderTool, ParametersAreTakenInTheirOwnUnits)
{
    // At mix 0 the output is the input (through the oversampling filters when they are on)
    // times the output gain, so each setting has a closed form.
    const auto input = noise (2, 4000, 0.25f, 5);
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), input, 44100.0));

    struct Case { std::vector<std::string> settings; float gain; int latencyOsIndex; };
    const Case cases[] = {
        { { "mix=0", "output=-6" },                          std::pow (10.0f, -6.0f / 20.0f),  0 },
        { { "mix=0", "output=12.5", "oversampling=OS 4x" },  std::pow (10.0f, 12.5f / 20.0f),  2 },
        { { "mix=0", "output=-18", "oversampling=2x" },      std::pow (10.0f, -18.0f / 20.0f), 1 },
        { { "mix=0", "output=0", "oversampling=1" },         1.0f,                             1 },
        { { "mix=0", "output=-3", "oversampling=1x" },       std::pow (10.0f, -3.0f / 20.0f),  0 },
        // Bypass passes the audio untouched and keeps the latency at 0, whatever else is set.
        { { "bypass=1", "output=18", "thd=100", "threshold=-50", "oversampling=2" }, 1.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings.back());

        const auto r = runRender (withFiles ("in.wav", "out.wav", c.settings), dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (summaryValue (r.out, "latency ([0-9]+) samples"), oversamplerLatency (c.latencyOsIndex));
        expectSameAudio (brommel_test::resampledAndAligned (input, c.latencyOsIndex), readWav (file ("out.wav")).samples, c.gain, 2.0e-6f);
    }
}

TEST_F (RenderTool, AutoMakeupWorksAndRendersAreRepeatableAtAnyBlockSize)
{
    // The timer runs on the audio timeline, so auto makeup restores the level, the same way
    // at every run and whatever the block size: a tick lands at its own sample, not at
    // the end of the block it falls in. A quiet start and a loud rest make the glide travel far.
    struct Case { double rate; std::vector<std::string> settings; };
    const Case cases[] = {
        { 48000.0, { "threshold=-30", "ratio=4" } },
        { 22050.0, { "threshold=-30", "ratio=4", "oversampling=2", "thd=40" } }, // a tick every 1102.5 samples
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + ", " + c.settings.back());
        const int n = (int) (3.0 * c.rate);
        auto input = bursts (2, n, c.rate);
        input.applyGain (0, (int) (0.5 * c.rate), 0.05f);
        ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), input, c.rate));

        auto render = [&] (const char* out, bool autoMakeup, int block = 0)
        {
            auto args = withFiles ("in.wav", out, c.settings);
            args.push_back ("automakeup=" + std::string (autoMakeup ? "1" : "0"));
            if (block > 0)
                args.push_back ("--block=" + std::to_string (block));
            return runRender (args, dir);
        };

        const auto plain = render ("plain.wav", false);
        const auto first = render ("first.wav", true);
        const auto second = render ("second.wav", true);
        ASSERT_EQ (plain.exitCode, 0) << plain.err;
        ASSERT_EQ (first.exitCode, 0) << first.err;
        ASSERT_EQ (second.exitCode, 0) << second.err;

        const auto rmsIn = summaryValue (plain.out, "rms in +(-?[0-9.]+) dBFS");
        const auto rmsPlain = summaryValue (plain.out, "rms out (-?[0-9.]+) dBFS");
        const auto rmsAuto = summaryValue (first.out, "rms out (-?[0-9.]+) dBFS");
        EXPECT_LT (rmsPlain, rmsIn - 3.0) << "the settings compress clearly";
        EXPECT_GT (rmsAuto, rmsPlain + 2.0) << "auto makeup brings the level back up";

        EXPECT_TRUE (file ("first.wav").hasIdenticalContentTo (file ("second.wav")));

        const auto reference = readWav (file ("first.wav")).samples;
        for (int block : { 64, 100, 4096, 65536 })
        {
            SCOPED_TRACE ("block " + std::to_string (block));
            const auto r = render ("blocks.wav", true, block);
            ASSERT_EQ (r.exitCode, 0) << r.err;
            expectSameAudio (reference, readWav (file ("blocks.wav")).samples, 1.0f, 1.0e-4f);
        }
    }
}

TEST_F (RenderTool, ARenderTooLongForAWavFileIsAWholeRepeatableRF64)
{
    // Past the 4 GB a WAV file holds, the output is RF64. The size at which the tool switches
    // is lowered here, so that a short render crosses it. At mix 0 without oversampling the
    // output is the input, whichever format holds it, the summary names the format, and two
    // renders of one input are the same bytes, however far apart in time they run.
    const int frames = 3000;
    const auto input = noise (2, frames, 0.3f, 16);
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), input, 48000.0));
    const auto sampleBytes = frames * 2 * (int) sizeof (float);

    struct Case { const char* what; std::optional<std::string> largestWavData; bool rf64; };
    const Case cases[] = {
        { "the usual limit",         std::nullopt,                        false },
        { "the samples just fit",    std::to_string (sampleBytes),        false },
        { "one byte more than fits", std::to_string (sampleBytes - 1),    true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::optional<ScopedVariable> limit;
        if (c.largestWavData)
            limit.emplace ("BROMMEL_RENDER_LARGEST_WAV_DATA", c.largestWavData->c_str());

        const std::vector<std::string> settings { "mix=0", "oversampling=1x" };
        const auto first = runRender (withFiles ("in.wav", "first.wav", settings), dir);
        // A time stamp in the file would count seconds: the second render ends in a later one.
        const auto firstEnded = std::time (nullptr);
        while (std::time (nullptr) == firstEnded)
            juce::Thread::sleep (10);
        const auto second = runRender (withFiles ("in.wav", "second.wav", settings), dir);
        ASSERT_EQ (first.exitCode, 0) << first.err;
        ASSERT_EQ (second.exitCode, 0) << second.err;

        EXPECT_EQ (readText (file ("first.wav")).substr (0, 4), c.rf64 ? "RF64" : "RIFF");
        EXPECT_NE (first.out.find (c.rf64 ? ", 32-bit float RF64\n" : ", 32-bit float WAV\n"), std::string::npos) << first.out;
        const auto written = readWav (file ("first.wav"));
        EXPECT_TRUE (written.isFloat);
        expectSameAudio (input, written.samples);
        EXPECT_TRUE (file ("first.wav").hasIdenticalContentTo (file ("second.wav")));
    }
}

//==============================================================================
TEST_F (RenderTool, BadInputFailsWithOneLineAndLeavesTheOutputAlone)
{
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 2000, 0.3f, 1), 48000.0));
    ASSERT_TRUE (brommel_test::writeWav (file ("three.wav"), noise (3, 2000, 0.3f, 2), 48000.0));
    file ("text.wav").replaceWithText ("this is not audio");
    file ("folder").createDirectory();
    file ("folder.wav").createDirectory();
    ASSERT_TRUE (brommel_test::writeWav (file ("long.wav"), noise (2, 48000 * 10, 0.3f, 3), 48000.0));
    // Finite samples near the float limit: Output's gain takes them past it.
    ASSERT_TRUE (brommel_test::writeWav (file ("huge.wav"), noise (2, 2000, 3.0e38f, 4), 48000.0));
    ASSERT_TRUE (brommel_test::writeWav (file ("slow.wav"), noise (2, 2000, 0.3f, 5), 4000.0));
    ASSERT_TRUE (brommel_test::writeWav (file ("tiny.wav"), noise (2, 100, 0.3f, 6), 48000.0));

    const std::string tooLong = std::string (300, 'x') + ".wav";

    // `says`: what the message must name, where it is easy to get wrong.
    struct Case { const char* what; std::vector<std::string> args; rlim_t fileSizeLimit = 0; const char* says = ""; };
    const Case cases[] = {
        { "missing input",            { "nothing.wav", "out.wav" } },
        { "input is not audio",       { "text.wav", "out.wav" } },
        { "input is a folder",        { "folder", "out.wav" } },
        { "three channels",           { "three.wav", "out.wav" } },
        { "unknown parameter",        { "in.wav", "out.wav", "loudness=3" } },
        { "meter is no parameter",    { "in.wav", "out.wav", "grmeter=3" } },
        { "above the range",          { "in.wav", "out.wav", "threshold=15.5" } },
        { "below the range",          { "in.wav", "out.wav", "ratio=0.5" } },
        { "not a number",             { "in.wav", "out.wav", "attack=fast" } },
        { "empty value",              { "in.wav", "out.wav", "release=" } },
        { "choice index too large",   { "in.wav", "out.wav", "oversampling=3" } },
        { "choice index not whole",   { "in.wav", "out.wav", "knee=1.5" } },
        { "unknown choice name",      { "in.wav", "out.wav", "knee=Squishy" } },
        { "switch value",             { "in.wav", "out.wav", "bypass=2" } },
        { "block size zero",          { "in.wav", "out.wav", "--block=0" } },
        { "block size not a number",  { "in.wav", "out.wav", "--block=big" } },
        { "unknown option",           { "in.wav", "out.wav", "--quality=best" } },
        { "no output file",           { "in.wav" } },
        { "too many files",           { "in.wav", "out.wav", "more.wav" } },
        { "output folder missing",    { "in.wav", "no/such/folder/x.wav" } },
        { "output is a folder",       { "in.wav", "folder.wav" },       0, "'folder.wav' is a folder" },
        { "disk full while writing",  { "long.wav", "out.wav" }, 256 * 1024, "output 'out.wav': File too large" },
        // So small that a buffered writer meets the limit only when it flushes at the end.
        { "disk full for a tiny render", { "tiny.wav", "out.wav" }, 512, "output 'out.wav': File too large" },
        { "disk full inside the data", { "in.wav", "out.wav" },     8000, "output 'out.wav': File too large" },
        { "input rate below 8 kHz",   { "slow.wav", "out.wav" },    0, "4000 Hz; the render needs at least 8000 Hz" },
        { "output name not UTF-8",    { "in.wav", "mix\xe9.flac" }, 0, "'mix\xe9.flac' must end in .wav" },
        { "file name with '=' unprefixed", { "in.wav", "a=b.wav" }, 0, "write it ./a=b.wav" },
        { "input name with a leading '-'", { "-x.wav", "out.wav" },  0, "unknown option '-x.wav'; for a file of that name, write it ./-x.wav or after --" },
        { "output name with a leading '-'", { "in.wav", "-x.wav" }, 0, "write it ./-x.wav or after --" },
        { "an option after --",       { "--", "in.wav", "out.wav", "--block=64" }, 0, "too many files: '--block=64'" },
        { "a file name before --demo", { "out.wav", "--demo" },     0, "render --demo [out.wav]" },
        { "output is not WAV",        { "in.wav", "out.flac" },         0, "out.flac' must end in .wav" },
        { "output has no extension",  { "in.wav", "out" },              0, "out' must end in .wav" },
        { "demo output is not WAV",   { "--demo", "demo.aiff" },        0, "demo.aiff' must end in .wav" },
        { "output name too long",     { "in.wav", tooLong },            0, "file name is too long (304 bytes" },
        { "output overflows",         { "huge.wav", "out.wav", "output=18" }, 0, "the output overflows at 0.000 s" },
    };

    const std::string original = "the user's earlier render";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        file ("out.wav").replaceWithText (original);
        const auto before = listing();

        const auto r = runRender (c.args, dir, c.fileSizeLimit);

        expectRefusal (r, c.says);
        EXPECT_EQ (readText (file ("out.wav")), original);
        EXPECT_EQ (listing(), before) << "no temporary file is left behind";
    }
}

TEST_F (RenderTool, MalformedInputsAreRefusedOrRenderedRight)
{
    // Each input is one line on stderr and no output file, or, where only something the
    // render does not use is odd (a metadata chunk), exactly its audio: bypassed, the
    // render passes it through untouched. The type comes from the content, not the name.
    const auto pcm = pcm16 (16);
    const auto data = chunk ("data", pcm.little);
    const auto ssnd = ssndChunk (pcm.big);

    // 12-bit samples fill 16-bit containers from the top, 20-bit ones 24-bit containers.
    std::string twentyBitData, floatData;
    juce::AudioBuffer<float> twentyBit (2, 16);
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto v = (int32_t) std::lround (pcm.audio.getSample (ch, i) * 32768.0f) * 256 + 0x70;
            twentyBitData += littleEndian ((uint32_t) v, 3);
            twentyBit.setSample (ch, i, (float) v / 8388608.0f);
            const float x = pcm.audio.getSample (ch, i);
            uint32_t bits = 0;
            std::memcpy (&bits, &x, 4);
            floatData += bigEndian (bits, 4);
        }

    const auto aifc = [&] (const char* type, int bits, const std::string& samples)
    {
        return form ("AIFC", chunk ("FVER", bigEndian (0xA2805140, 4), true)
                             + commChunk (2, 16, bits, std::string (type) + "\x0enot compressed") + ssndChunk (samples));
    };
    const auto notes = bigEndian (65535, 2) + std::string (8 * 50, '\0');
    const auto smpl = [] (uint32_t loops) { return std::string (28, '\0') + littleEndian (loops, 4) + std::string (4, '\0'); };

    const juce::AudioBuffer<float> none;
    struct Case { const char* what; const char* name; std::string bytes; const char* says; const juce::AudioBuffer<float>& audio; };
    const Case cases[] = {
        { "AIFF, 0 bits, SSND before COMM",    "zero-bits.aiff",  form ("AIFF", ssnd + commChunk (2, 16, 0)),         "'zero-bits.aiff'", none },
        { "WAV, 72 bits, byte rate 2^31",      "wide.wav",        riff (fmtChunk (2, 72, 18, 0x80000000u) + data),    "'wide.wav'", none },
        { "LIST/adtl past the end, 24 bytes",  "list.wav",        "RIFF" + littleEndian (16, 4) + "WAVELIST" + littleEndian (1000, 4) + "adtl", "'list.wav'", none },
        { "stereo AIFF, 32000 bits",           "deep.aiff",       form ("AIFF", commChunk (2, 16, 32000) + ssnd),     "'deep.aiff'", none },
        { "56-byte WAV, smpl of 2^31 loops",   "smpl56.wav",      riff (pcmFmt (2, 16) + chunk ("smpl", smpl (0x7fffffff))).substr (0, 56), "'smpl56.wav'", none },
        { "AIFF, COMT claims 65535 notes",     "notes.aiff",      form ("AIFF", commChunk (2, 16, 16) + chunk ("COMT", notes, true) + ssnd), "'notes.aiff'", none },
        { "WAV, data before fmt",              "datafirst.wav",   riff (data + pcmFmt (2, 16)),                       "'datafirst.wav'", none },
        { "WAV, fmt and no data",              "nodata.wav",      riff (pcmFmt (2, 16)),                              "'nodata.wav'", none },
        { "AIFF, COMM claims 2^32-1 frames",   "claims.aiff",     form ("AIFF", commChunk (2, 0xffffffffu, 16) + ssnd), "holds only 16 samples", none },
        { "WAV, iXML with a processing instruction", "pi.wav",    riff (pcmFmt (2, 16) + chunk ("iXML", "<a><?b?>c</a>") + data), nullptr, pcm.audio },
        { "WAV, iXML ending in a cut reference", "ixml.wav",      riff (pcmFmt (2, 16) + chunk ("iXML", "<a>&#x1F60") + data),    nullptr, pcm.audio },
        { "WAV, axml ending in a cut reference", "axml.wav",      riff (pcmFmt (2, 16) + chunk ("axml", "<a>&#x1F60") + data),    nullptr, pcm.audio },
        { "WAV, smpl of 2^31 loops, then data", "smpl.wav",       riff (pcmFmt (2, 16) + chunk ("smpl", smpl (0x7fffffff)) + data), nullptr, pcm.audio },
        { "WAV, cue of 2^31 points, then data", "cue.wav",        riff (pcmFmt (2, 16) + chunk ("cue ", littleEndian (0x7fffffff, 4)) + data), nullptr, pcm.audio },
        { "AIFF with a cate chunk",            "cate.aiff",       form ("AIFF", commChunk (2, 16, 16) + chunk ("cate", "abc", true) + ssnd), nullptr, pcm.audio },
        { "12-bit PCM WAV",                    "twelve.wav",      riff (pcmFmt (2, 12) + data),                       nullptr, pcm.audio },
        { "20-bit PCM WAV",                    "twenty.wav",      riff (pcmFmt (2, 20) + chunk ("data", twentyBitData)), nullptr, twentyBit },
        { "AIFF-C, NONE, named .aifc",         "none.aifc",       aifc ("NONE", 16, pcm.big),                         nullptr, pcm.audio },
        { "AIFF-C, fl32, named .aifc",         "float.aifc",      aifc ("fl32", 32, floatData),                       nullptr, pcm.audio },
        { "a WAV named .aiff",                 "wav.aiff",        riff (pcmFmt (2, 16) + data),                       nullptr, pcm.audio },
        { "RF64",                              "rf64.wav",        rf64 (pcmFmt (2, 16), pcm.little, (uint32_t) pcm.little.size()), nullptr, pcm.audio },
        { "RF64, ds64 announces twice its data", "rf64cut.wav",   rf64 (pcmFmt (2, 16), pcm.little, 2 * (uint32_t) pcm.little.size()), "holds only 16 samples", none },
        { "a WAV that holds no frames",        "empty.wav",       riff (pcmFmt (2, 16) + chunk ("data", "")),         nullptr, none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeBytes (file (c.name), c.bytes));

        const auto r = runRender ({ c.name, "out.wav", "bypass=1" }, dir);
        if (c.says != nullptr)
        {
            EXPECT_EQ (r.exitCode, 1);
            expectRefusal (r, c.says);
            EXPECT_FALSE (file ("out.wav").exists());
        }
        else if (r.exitCode != 0)
        {
            ADD_FAILURE() << "exit code " << r.exitCode << ": " << r.err;
        }
        else
        {
            EXPECT_EQ (r.err, "");
            expectSameAudio (c.audio.getNumChannels() > 0 ? c.audio : juce::AudioBuffer<float> (2, 0), readWav (file ("out.wav")).samples);
        }

        file ("out.wav").deleteFile();
        file (c.name).deleteFile();
        EXPECT_EQ (listing(), juce::StringArray()) << "no temporary file is left behind";
    }
}

TEST_F (RenderTool, ReadsAFileWrittenThroughAPipeToItsEnd)
{
    // A writer that cannot seek back leaves placeholder sizes in the header, each its own:
    // these files play everywhere, so the render reads them to their end with one note.
    // A size that could be real and is more than the file holds is still a cut file.
    const auto pcm = pcm16 (16);
    const auto unknown = littleEndian (0xffffffffu, 4);
    const auto wave = [] (const std::string& riffSize, const std::string& chunks) { return "RIFF" + riffSize + "WAVE" + chunks; };
    const auto dataOf = [] (const std::string& size, const std::string& samples) { return "data" + size + samples; };
    const auto aiff = [&] (uint32_t formSize, uint32_t frames, uint32_t ssndSize)
    {
        return "FORM" + bigEndian (formSize, 4) + "AIFF" + commChunk (2, frames, 16) + "SSND" + bigEndian (ssndSize, 4)
               + std::string (8, '\0') + pcm.big;
    };

    // The smallest case: mono, 16 bits, four samples.
    std::string smallest;
    for (const char* hex : { "52494646", "ffffffff", "57415645", "666d7420", "10000000", "01000100", "80bb0000",
                             "00770100", "02001000", "64617461", "ffffffff", "e80318fc", "004000c0" })
        for (int i = 0; i < 8; i += 2)
            smallest += (char) std::stoi (std::string (hex + i, 2), nullptr, 16);
    juce::AudioBuffer<float> fourSamples (1, 4);
    const int values[] = { 1000, -1000, 16384, -16384 };
    for (int i = 0; i < 4; ++i)
        fourSamples.setSample (0, i, (float) values[i] / 32768.0f);

    // 24-bit mono, whose frames (3 bytes) do not divide sox's 0x7ffff000.
    std::string mono24;
    juce::AudioBuffer<float> mono24Audio (1, 16);
    for (int i = 0; i < 16; ++i)
    {
        const auto v = (int32_t) (i * 520191 % 16000000) - 8000000;
        mono24 += littleEndian ((uint32_t) v, 3);
        mono24Audio.setSample (0, i, (float) v / 8388608.0f);
    }

    // 8-bit WAV samples are unsigned.
    std::string mono8;
    juce::AudioBuffer<float> mono8Audio (1, 16);
    for (int i = 0; i < 16; ++i)
    {
        const int v = (i * 37 + 5) % 256;
        mono8 += (char) v;
        mono8Audio.setSample (0, i, (float) (v - 128) / 128.0f);
    }

    const auto junk = chunk ("JUNK", std::string (28, '\0'));
    const auto emptyDs64 = chunk ("ds64", std::string (28, '\0'));
    const auto soxData = 0x7ffff000u;

    const juce::AudioBuffer<float> none;
    struct Case { const char* what; const char* name; std::string bytes; const juce::AudioBuffer<float>& audio; const char* says = nullptr; };
    const Case cases[] = {
        { "52 bytes, RIFF and data sizes 0xffffffff", "smallest.wav", smallest,                                                     fourSamples },
        { "ffmpeg's WAV",                      "ffmpeg.wav",      wave (unknown, pcmFmt (2, 16) + dataOf (unknown, pcm.little)),          pcm.audio },
        { "ffmpeg's -rf64 auto: a JUNK chunk kept for ds64", "junk.wav", wave (unknown, junk + pcmFmt (2, 16) + dataOf (unknown, pcm.little)), pcm.audio },
        { "ffmpeg's -rf64 always: ds64 sizes 0", "ffmpeg-rf64.wav", "RF64" + unknown + "WAVE" + emptyDs64 + pcmFmt (2, 16) + dataOf (unknown, pcm.little), pcm.audio },
        { "ffmpeg's 8-bit mono WAV",           "u8.wav",          wave (unknown, pcmFmt (1, 8) + dataOf (unknown, mono8)),               mono8Audio },
        { "sox's WAV: data size 0x7ffff000",   "sox.wav",         wave (littleEndian (soxData + 36, 4), pcmFmt (2, 16) + dataOf (littleEndian (soxData, 4), pcm.little)), pcm.audio },
        { "sox's 24-bit mono WAV: 0x7fffefff", "sox24.wav",       wave (littleEndian (soxData + 35, 4), pcmFmt (1, 24) + dataOf (littleEndian (soxData - 1, 4), mono24)), mono24Audio },
        { "sox's AIFF: COMM frames 532676608", "sox.aiff",        aiff (0x7f000000u + 46, 0x7f000000u / 4, 0x7f000000u + 8),             pcm.audio },
        { "ffmpeg's AIFF: sizes and frames 0", "ffmpeg.aiff",     aiff (0, 0, 0),                                                       pcm.audio },
        { "a WAV left unfinished: RIFF size 8, data size 0", "unfinished.wav", wave (littleEndian (8, 4), pcmFmt (2, 16) + dataOf (littleEndian (0, 4), pcm.little)), pcm.audio },
        { "an RF64 left unfinished: ds64 RIFF size 8, data size 0", "unfinished-rf64.wav",
          "RF64" + unknown + "WAVE" + chunk ("ds64", littleEndian (8, 4) + std::string (24, '\0')) + pcmFmt (2, 16) + dataOf (littleEndian (0, 4), pcm.little), pcm.audio },
        { "WAV, data size 0x7fffe000",         "cut.wav",         wave (littleEndian (0x7fffe000u + 36, 4), pcmFmt (2, 16) + dataOf (littleEndian (0x7fffe000u, 4), pcm.little)), none, "'cut.wav' is cut short" },
        { "AIFF, COMM frames 532676609",       "cut.aiff",        aiff (0x7f000000u + 50, 0x7f000000u / 4 + 1, 0x7f000000u + 12),        none, "'cut.aiff' is cut short" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeBytes (file (c.name), c.bytes));

        const auto r = runRender ({ c.name, "out.wav", "mix=0", "oversampling=1x" }, dir);
        if (c.says != nullptr)
        {
            EXPECT_EQ (r.exitCode, 1);
            expectRefusal (r, c.says);
            EXPECT_FALSE (file ("out.wav").exists());
        }
        else
        {
            EXPECT_EQ (r.exitCode, 0) << r.err;
            EXPECT_EQ (r.err, "render: note: input file '" + std::string (c.name)
                              + "' has placeholder sizes in its header, as a file written through a pipe has: it is read to its end\n");
            expectSameAudio (c.audio, readWav (file ("out.wav")).samples);
        }

        file ("out.wav").deleteFile();
        file (c.name).deleteFile();
        EXPECT_EQ (listing(), juce::StringArray()) << "no temporary file is left behind";
    }
}

TEST_F (RenderTool, TakesTheEndsOfEveryRangeAsPrinted)
{
    // The ends as --help and the README print them. A typed value counts as inside when it
    // rounds into the range as a float, the way the parameter stores it.
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 100, 0.3f, 4), 48000.0));

    struct Case { const char* id; const char* low; const char* high; const char* below; const char* above; const char* roundsOntoAnEnd; };
    const Case cases[] = {
        { "threshold", "-50",  "15",  "-50.01", "15.01",  "-50.0000000001" },
        { "ratio",     "1",    "10",  "0.99",   "10.01",  "10.0000000001" },
        { "attack",    "0.1",  "30",  "0.099",  "30.01",  "0.09999999999" },
        { "release",   "0.05", "3",   "0.049",  "3.001",  "0.04999999999" },
        { "crest",     "0",    "100", "-0.01",  "100.01", "-1e-50" },
        { "thrust",    "0",    "100", "-0.01",  "100.01", "100.000000001" },
        { "gain",      "0",    "24",  "-0.01",  "24.01",  "24.0000000001" },
        { "mix",       "0",    "100", "-0.01",  "100.01", "-1e-300" },
        { "thd",       "0",    "100", "-0.01",  "100.01", "1e-46" },
        { "output",    "-18",  "18",  "-18.01", "18.01",  "-18.0000000001" },
    };

    for (const auto& c : cases)
    {
        for (const char* value : { c.low, c.high, c.roundsOntoAnEnd })
        {
            const auto setting = std::string (c.id) + "=" + value;
            SCOPED_TRACE (setting);
            const auto r = runRender ({ "in.wav", "out.wav", setting }, dir);
            EXPECT_EQ (r.exitCode, 0) << r.err;
        }

        for (const char* value : { c.below, c.above })
        {
            const auto setting = std::string (c.id) + "=" + value;
            SCOPED_TRACE (setting);
            const auto r = runRender ({ "in.wav", "out.wav", setting }, dir);
            EXPECT_EQ (r.exitCode, 2);
            EXPECT_NE (r.err.find ("out of range (allowed: " + std::string (c.low) + " .. " + c.high), std::string::npos) << r.err;
        }
    }
}

TEST_F (RenderTool, RefusesToWriteOverItsOwnInput)
{
    // However the output is spelled, when it is the input file itself the render must not
    // start: the input would be replaced by its own render.
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 3000, 0.3f, 6), 48000.0, 16));
    ASSERT_EQ (symlink ("in.wav", file ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    const auto original = readText (file ("in.wav"));
    const auto before = listing();

    struct Case { std::string input, output; };
    const Case cases[] = {
        { "in.wav",   "in.wav" },
        { "in.wav",   "./in.wav" },
        { "in.wav",   file ("in.wav").getFullPathName().toStdString() },
        { "in.wav",   "../" + dir.getFileName().toStdString() + "/in.wav" },
        { "in.wav",   "link.wav" },
        { "link.wav", "in.wav" },
        { "in.wav",   "hard.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input + " -> " + c.output);
        const auto r = runRender ({ c.input, c.output, "threshold=-30" }, dir);
        EXPECT_EQ (r.exitCode, 2);
        expectRefusal (r, "is the input file");
        EXPECT_EQ (readText (file ("in.wav")), original);
        EXPECT_EQ (listing(), before);
    }

    // A copy holds the same bytes but is another file: that is a normal render.
    ASSERT_TRUE (file ("in.wav").copyFileTo (file ("copy.wav")));
    const auto r = runRender ({ "in.wav", "copy.wav", "threshold=-30" }, dir);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (readText (file ("in.wav")), original);
    EXPECT_TRUE (readWav (file ("copy.wav")).isFloat);
}

TEST_F (RenderTool, RefusesAnInputThatHoldsLessAudioThanItsHeaderSays)
{
    // The reader pads a short file with silence; the render must not pass that off as audio.
    const int frames = 48000;
    struct Case { const char* what; const char* name; int bits; int keptFrames; int extraBytes; };
    const Case cases[] = {
        { "half the data",          "half.wav",  16, frames / 2, 0 },
        { "a header and no data",   "empty.wav", 32, 0,          0 },
        { "one byte missing",       "byte.wav",  24, frames - 1, 5 },
        { "AIFF cut short",         "cut.aiff",  16, 12345,      0 },
    };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = file (c.name);
        juce::AudioFormat& format = in.hasFileExtension ("aiff") ? static_cast<juce::AudioFormat&> (aiff) : wav;
        ASSERT_TRUE (brommel_test::writeAudioFile (format, in, noise (2, frames, 0.3f, 8), 48000.0, c.bits));

        // The audio data is the last thing in the file: cut it after the frames kept.
        const auto bytesPerFrame = 2 * c.bits / 8;
        const auto header = in.getSize() - (juce::int64) frames * bytesPerFrame;
        ASSERT_GT (header, 0);
        ASSERT_EQ (truncate (in.getFullPathName().toRawUTF8(), header + (juce::int64) c.keptFrames * bytesPerFrame + c.extraBytes), 0);

        file ("out.wav").replaceWithText ("earlier");
        const auto r = runRender ({ c.name, "out.wav" }, dir);
        EXPECT_EQ (r.exitCode, 1);
        expectRefusal (r, std::string ("'") + c.name + "'");
        EXPECT_NE (r.err.find ("holds only " + std::to_string (c.keptFrames) + " samples"), std::string::npos) << r.err;
        EXPECT_EQ (readText (file ("out.wav")), "earlier");
        in.deleteFile();
    }
}

TEST_F (RenderTool, AnInterruptedRenderRemovesItsTemporaryFile)
{
    // A long, slow render (one sample per block) gets a signal once its temporary file
    // has grown: for every signal that would end the tool, the temporary file goes, the
    // earlier output stays, and the tool ends by that signal, so a shell sees that it was
    // interrupted (and reports 128 + the signal's number).
    juce::AudioBuffer<float> longInput (1, 48000 * 60);
    longInput.clear();
    longInput.copyFrom (0, 0, noise (1, 48000, 0.3f, 9), 0, 0, 48000);
    ASSERT_TRUE (brommel_test::writeWav (file ("long.wav"), longInput, 48000.0, 16));
    const std::string original = "the user's earlier render";

    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGSTKFLT, SIGTRAP, SIGABRT, SIGSEGV, SIGRTMIN, SIGRTMAX })
    {
        SCOPED_TRACE (strsignal (signal));
        file ("out.wav").replaceWithText (original);
        const auto before = listing();

        auto running = startRender ({ "long.wav", "out.wav", "oversampling=2", "--block=1" }, dir);
        ASSERT_NE (running.pid, 0);
        const bool growing = running.waitForTemporaryFile (dir, 64 * 1024) != juce::File();

        kill (running.pid, signal);
        const auto r = running.finish();
        ASSERT_TRUE (growing) << "the render never got going, or ended before it could be interrupted";

        EXPECT_EQ (r.signal, signal) << "the tool exited with " << r.exitCode << " instead of ending by the signal";
        EXPECT_EQ (listing(), before) << "no temporary file is left behind";
        EXPECT_EQ (readText (file ("out.wav")), original);
    }
}

TEST_F (RenderTool, AClosedPipeOnItsOutputEndsTheRenderCleanly)
{
    // "render big.wav out.wav 2>&1 | head -2" once head has gone: a render long enough to
    // print progress lines writes them into a pipe that nobody reads any more.
    juce::AudioBuffer<float> longInput (1, 8000 * 601);
    longInput.clear();
    ASSERT_TRUE (brommel_test::writeWav (file ("big.wav"), longInput, 8000.0, 16));
    const std::string original = "the user's earlier render";
    file ("out.wav").replaceWithText (original);
    const auto before = listing();

    int fds[2];
    ASSERT_EQ (pipe2 (fds, O_CLOEXEC), 0);
    close (fds[0]);
    auto running = startRender ({ "big.wav", "out.wav" }, dir, 0, fds[1]);
    close (fds[1]);
    ASSERT_NE (running.pid, 0);
    const auto r = running.finish();

    EXPECT_EQ (r.signal, SIGPIPE) << "exit code " << r.exitCode;
    EXPECT_EQ (listing(), before) << "no temporary file is left behind";
    EXPECT_EQ (readText (file ("out.wav")), original);
}

TEST_F (RenderTool, ASignalNeverRemovesAFileTheToolDidNotMake)
{
    // A signal at the worst moments for the temporary file. Another program takes the name
    // the tool picked just as the signal arrives: while the tool creates its temporary file
    // (the tool then picks another name), or just after it has moved the file over the
    // output; that file stays. Or the signal comes just after the tool's file was made,
    // before the tool could note its name: that file goes all the same. The signal ends the tool.
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 2000, 0.3f, 15), 48000.0));
    const std::string original = "the user's earlier render";

    struct Case { const char* moment; bool anotherProgramsFile; bool outputReplaced; };
    const Case cases[] = {
        { "open",   true,  false },
        { "opened", false, false },
        { "rename", true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.moment);
        file ("out.wav").replaceWithText (original);

        const ScopedVariable preload ("LD_PRELOAD", BROMMEL_SIGNAL_RACE), moment ("BROMMEL_SIGNAL_RACE", c.moment);
        const auto r = runRender ({ "in.wav", "out.wav" }, dir);
        EXPECT_EQ (r.signal, SIGTERM) << "exit code " << r.exitCode << ": " << r.err;

        const auto others = dir.findChildFiles (juce::File::findFiles, false, "*_temp*");
        ASSERT_EQ (others.size(), c.anotherProgramsFile ? 1 : 0) << "no temporary file of the tool's is left behind";
        if (c.anotherProgramsFile)
            EXPECT_EQ (readText (others[0]), "another program's file");
        EXPECT_EQ (readText (file ("out.wav")) != original, c.outputReplaced);
        for (const auto& f : others)
            f.deleteFile();
    }
}

TEST_F (RenderTool, AnInputThatShrinksWhileRenderingFailsAsCutShort)
{
    // The input is cut while the tool runs: once its output has grown the tool is stopped,
    // the input is cut, and the tool goes on. It must stop at the cut, not pad the input
    // with silence, and say what the file holds now: past what it has read, or behind it.
    const int frames = 48000 * 60;
    juce::AudioBuffer<float> longInput (1, frames);
    longInput.clear();
    longInput.copyFrom (0, 0, noise (1, 48000, 0.3f, 9), 0, 0, 48000);
    const auto in = file ("long.wav");
    const std::string original = "the user's earlier render";

    // Each 32-bit output sample stands for a 16-bit input sample that was read before it.
    struct Case { const char* what; std::function<juce::int64 (juce::int64 written)> kept; bool headerToo = false; };
    const Case cases[] = {
        { "one second past what was read", [] (juce::int64 written) { return written + 48000; } },
        { "to half of what was read",      [] (juce::int64 written) { return written / 2; } },
        { "to 0 bytes",                    [] (juce::int64) { return (juce::int64) 0; }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (brommel_test::writeWav (in, longInput, 48000.0, 16));
        const auto header = in.getSize() - 2 * (juce::int64) frames; // the samples end the file
        file ("out.wav").replaceWithText (original);
        const auto before = listing();

        auto running = startRender ({ "long.wav", "out.wav", "oversampling=2", "--block=1" }, dir);
        ASSERT_NE (running.pid, 0);
        const auto temporary = running.waitForTemporaryFile (dir, 64 * 1024);
        kill (running.pid, SIGSTOP);

        const auto written = temporary.getSize() / 4;
        const auto kept = c.kept (written);
        const bool cut = temporary != juce::File() && written > 0 && kept < frames
                      && truncate (in.getFullPathName().toRawUTF8(), c.headerToo ? 0 : header + 2 * kept) == 0;
        kill (running.pid, SIGCONT);
        const auto r = running.finish();
        ASSERT_TRUE (cut) << "the render never got going, or ended before the input could be cut";

        EXPECT_EQ (r.exitCode, 1);
        expectRefusal (r, "'long.wav' is cut short");
        EXPECT_NE (r.err.find ("holds only " + std::to_string (kept) + " samples"), std::string::npos) << r.err;
        EXPECT_EQ (listing(), before) << "no temporary file is left behind";
        EXPECT_EQ (readText (file ("out.wav")), original);
    }
}

TEST_F (RenderTool, AFullDiskLeavesTheEarlierOutputAsItWas)
{
    // On a small file system of its own, filled up to a little room: the render fails
    // with the system's reason, and the earlier output keeps every byte.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root (the file size limit rows cover the rest)";
    const auto disk = file ("disk");
    ASSERT_TRUE (disk.createDirectory());
    const auto diskPath = disk.getFullPathName().toStdString();
    if (mount ("tmpfs", diskPath.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);
    struct Unmount { std::string path; ~Unmount() { umount2 (path.c_str(), MNT_DETACH); } } unmount { diskPath };

    ASSERT_TRUE (brommel_test::writeWav (file ("tiny.wav"), noise (2, 100, 0.3f, 11), 48000.0));
    ASSERT_TRUE (brommel_test::writeWav (file ("small.wav"), noise (2, 20000, 0.3f, 12), 48000.0, 16));
    const auto earlier = noise (2, 22000, 0.3f, 13);
    ASSERT_TRUE (brommel_test::writeWav (disk.getChildFile ("out.wav"), earlier, 48000.0)); // 176 KB
    const auto original = readText (disk.getChildFile ("out.wav"));

    struct Case { const char* what; const char* input; int freeBytes; };
    const Case cases[] = {
        { "full",                        "tiny.wav",  0 },
        { "room for a header and a bit", "small.wav", 8 * 1024 },
        { "nearly room enough",          "small.wav", 144 * 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto filler = disk.getChildFile ("filler").getFullPathName().toStdString();
        {
            const int fd = open (filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0);
            const std::string block (4096, 'f');
            off_t size = 0;
            while (write (fd, block.data(), block.size()) == (ssize_t) block.size())
                size += (off_t) block.size();
            ASSERT_EQ (ftruncate (fd, std::max<off_t> (0, size - c.freeBytes)), 0);
            close (fd);
        }

        const auto r = runRender ({ c.input, "disk/out.wav" }, dir);
        EXPECT_EQ (r.exitCode, 1);
        expectRefusal (r, "output 'disk/out.wav': No space left on device");
        EXPECT_EQ (readText (disk.getChildFile ("out.wav")), original);

        juce::StringArray names;
        for (const auto& f : disk.findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (false);
        EXPECT_EQ (names, juce::StringArray ("filler", "out.wav")) << "no temporary file is left behind";
        unlink (filler.c_str());
    }
}

TEST_F (RenderTool, TreatsItsOutputFileAsCpDoes)
{
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 2000, 0.3f, 14), 48000.0));
    const auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };
    const std::string earlier = "an earlier render";

    // A symlink (or a chain of them) is written through: its target gets the render, in
    // its own folder, and the link stays a link.
    ASSERT_TRUE (file ("takes").createDirectory());
    for (const char* link : { "link.wav", "chain.wav" })
    {
        SCOPED_TRACE (link);
        file ("takes/target.wav").replaceWithText (earlier);
        ASSERT_EQ (symlink ("takes/target.wav", path ("link.wav").c_str()), 0);
        ASSERT_EQ (symlink ("link.wav", path ("chain.wav").c_str()), 0);

        const auto r = runRender ({ "in.wav", link }, dir);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (file (link).isSymbolicLink());
        EXPECT_TRUE (readWav (file ("takes/target.wav")).isFloat);
        EXPECT_EQ (file ("takes").findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file is left behind";
        unlink (path ("link.wav").c_str());
        unlink (path ("chain.wav").c_str());
    }

    // A link to nothing is not written through (cp will not either).
    {
        ASSERT_EQ (symlink ("takes/nothing.wav", path ("dangling.wav").c_str()), 0);
        const auto before = listing();
        const auto r = runRender ({ "in.wav", "dangling.wav" }, dir);
        expectRefusal (r, "'dangling.wav' is a symbolic link to 'takes/nothing.wav', which does not exist");
        EXPECT_FALSE (file ("takes/nothing.wav").exists());
        EXPECT_EQ (listing(), before);
        unlink (path ("dangling.wav").c_str());
    }

    // A replaced file keeps its permission bits.
    for (const mode_t mode : { 0600, 0640, 0664, 0755 })
    {
        char label[16];
        std::snprintf (label, sizeof (label), "mode %o", (unsigned) mode);
        SCOPED_TRACE (label);
        file ("out.wav").replaceWithText (earlier);
        ASSERT_EQ (chmod (path ("out.wav").c_str(), mode), 0);

        const auto r = runRender ({ "in.wav", "out.wav" }, dir);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        struct stat st {};
        ASSERT_EQ (stat (path ("out.wav").c_str(), &st), 0);
        EXPECT_EQ (st.st_mode & 07777, mode);
        EXPECT_TRUE (readWav (file ("out.wav")).isFloat);
    }

    // Names are bytes: one that is not UTF-8 is written and shown exactly as given, and a
    // name with '=' in it or a leading '-' is a file once it is written with its folder, or
    // after "--", past which every argument is a file.
    ASSERT_TRUE (file ("in.wav").copyFileTo (file ("-in.wav")));
    // Options and settings before "--" still count.
    struct Case { std::vector<std::string> args; std::string input, output; const char* block = "block 512,"; };
    const Case names[] = {
        { { "in.wav", "mix\xe9.wav" },                   "in.wav",  "mix\xe9.wav" },
        { { "in.wav", "./a=b.wav" },                     "in.wav",  "./a=b.wav" },
        { { "in.wav", "./-x.wav" },                      "in.wav",  "./-x.wav" },
        { { "--", "in.wav", "-x.wav" },                  "in.wav",  "-x.wav" },
        { { "--", "in.wav", "a=b.wav" },                 "in.wav",  "a=b.wav" },
        { { "mix=0", "--block=64", "--", "-in.wav", "--demo.wav" }, "-in.wav", "--demo.wav", "block 64," },
    };
    for (const auto& c : names)
    {
        SCOPED_TRACE (c.output);
        const auto r = runRender (c.args, dir);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find (c.input + " -> " + c.output + "\n"), std::string::npos) << r.out;
        EXPECT_NE (r.out.find (c.block), std::string::npos) << r.out;

        const auto written = path ("") + "/" + c.output;
        struct stat st {};
        EXPECT_EQ (stat (written.c_str(), &st), 0);
        EXPECT_GT (st.st_size, 2000 * 2 * 4);
        unlink (written.c_str());
    }
}

namespace
{
    /** A node that is not a regular file, made at `path` as a test needs one; false when
        this system or user cannot make it. */
    struct SpecialNode
    {
        const char* is; // as the tool names it
        bool (*make) (const std::string& path);
    };

    const SpecialNode specialNodes[] = {
        { "a FIFO", [] (const std::string& p) { return mkfifo (p.c_str(), 0644) == 0; } },
        { "a character device", brommel_test::makeNullDeviceNode },
        { "a socket", brommel_test::makeSocketNode },
    };

    /** The node's type and identity, to see that it was left as it was. */
    std::optional<struct stat> nodeAt (const std::string& path)
    {
        struct stat st {};
        if (lstat (path.c_str(), &st) != 0)
            return std::nullopt;
        return st;
    }

    bool sameNode (const std::optional<struct stat>& a, const std::optional<struct stat>& b)
    {
        return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_mode == b->st_mode && a->st_rdev == b->st_rdev;
    }

    /** Waits at most 30 s for the tool to end; one that is still running then is killed
        (it blocked) and fails the test. */
    RunResult finishWithin30s (RunningRender& running)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! running.hasEnded() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);
        if (! running.hasEnded())
        {
            ADD_FAILURE() << "the tool was still running after 30 s";
            kill (running.pid, SIGKILL);
        }
        return running.finish();
    }
}

TEST_F (RenderTool, RefusesAnOutputThatIsNotARegularFile)
{
    // The render needs a regular file (its header is written last), and moving one over a
    // device, a FIFO or a socket would replace that node, which cp never does. Whether the
    // output is the node or a symlink to it, the tool names what it is and leaves it as it
    // was; it never opens it, so a FIFO nobody reads does not hold it up.
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 2000, 0.3f, 16), 48000.0));
    const auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };

    for (const auto& node : specialNodes)
    {
        for (const bool throughALink : { false, true })
        {
            SCOPED_TRACE (std::string (node.is) + (throughALink ? ", through a symlink" : ""));
            if (! node.make (path ("node.wav")))
            {
                std::printf ("  (%s cannot be made here: %s)\n", node.is, std::strerror (errno));
                continue;
            }
            if (throughALink)
                ASSERT_EQ (symlink ("node.wav", path ("link.wav").c_str()), 0);
            const auto typed = throughALink ? "link.wav" : "node.wav";
            const auto nodeBefore = nodeAt (path ("node.wav"));
            const auto before = listing();

            auto running = startRender ({ "in.wav", typed }, dir);
            ASSERT_NE (running.pid, 0);
            const auto r = finishWithin30s (running);

            const auto says = throughALink ? "output 'link.wav' is a symbolic link to 'node.wav', which is " + std::string (node.is)
                                           : "output 'node.wav' is " + std::string (node.is);
            expectRefusal (r, says + "; the render writes only regular files");
            EXPECT_TRUE (sameNode (nodeAt (path ("node.wav")), nodeBefore)) << "the node is left as it was";
            EXPECT_EQ (listing(), before) << "no temporary file is left behind";
            if (throughALink)
                EXPECT_TRUE (file ("link.wav").isSymbolicLink());

            unlink (path ("link.wav").c_str());
            unlink (path ("node.wav").c_str());
        }
    }
}

TEST_F (RenderTool, ANodeThatTakesTheOutputsPlaceDuringTheRenderIsNotReplaced)
{
    // The output is looked at again just before the render moves its file into place: a
    // node that appeared there meanwhile (the tool is stopped while it is made) is kept.
    juce::AudioBuffer<float> input (1, 48000 * 8);
    input.clear();
    input.copyFrom (0, 0, noise (1, 48000, 0.3f, 17), 0, 0, 48000);
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), input, 48000.0, 16));
    const auto out = file ("out.wav").getFullPathName().toStdString();

    for (const auto& node : specialNodes)
    {
        for (const bool hadAnOutput : { false, true })
        {
            SCOPED_TRACE (std::string (node.is) + (hadAnOutput ? " in place of the earlier output" : " where there was no file"));
            if (hadAnOutput)
                file ("out.wav").replaceWithText ("the user's earlier render");

            auto running = startRender ({ "in.wav", "out.wav", "oversampling=2", "--block=1" }, dir);
            ASSERT_NE (running.pid, 0);
            const bool started = running.waitForTemporaryFile (dir, 4096) != juce::File();
            kill (running.pid, SIGSTOP);
            unlink (out.c_str());
            const bool made = node.make (out);
            const int makeError = errno;
            const auto nodeBefore = nodeAt (out);
            kill (running.pid, SIGCONT);
            const auto r = finishWithin30s (running);
            ASSERT_TRUE (started) << "the render never got going, or ended before it could be stopped";
            if (! made)
            {
                std::printf ("  (%s cannot be made here: %s)\n", node.is, std::strerror (makeError));
                continue;
            }

            expectRefusal (r, "output 'out.wav' is " + std::string (node.is) + "; the render writes only regular files");
            EXPECT_TRUE (sameNode (nodeAt (out), nodeBefore)) << "the node is left as it was";
            EXPECT_EQ (listing(), juce::StringArray ("in.wav", "out.wav")) << "no temporary file is left behind";
            unlink (out.c_str());
        }
    }
}

TEST_F (RenderTool, LeavesAReadOnlyOutputAlone)
{
    // Like cp, the tool replaces an existing file only where its user may write it. A file
    // with no write permission for anyone is someone's deliberate protection and is left
    // alone even by root, who may write any other file (one of another user's, say). A
    // refused file keeps its bytes and its mode; a replaced one keeps its mode and owner.
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 2000, 0.3f, 10), 48000.0));
    const std::string original = "kept on purpose";
    const auto out = file ("out.wav").getFullPathName().toStdString();
    const bool root = geteuid() == 0;
    constexpr uid_t anotherUser = 12345;

    struct Case { mode_t mode; bool anotherUsers; bool written; };
    const Case cases[] = {
        { 0444, false, false },
        { 0400, false, false },
        { 0555, false, false },
        { 0444, true,  false },
        { 0644, true,  root },
        { 0600, true,  root },
        { 0200, true,  root },
    };

    for (const auto& c : cases)
    {
        char label[48];
        std::snprintf (label, sizeof (label), "mode %o%s", (unsigned) c.mode, c.anotherUsers ? ", another user's" : "");
        SCOPED_TRACE (label);
        unlink (out.c_str());
        file ("out.wav").replaceWithText (original);
        if (c.anotherUsers && chown (out.c_str(), anotherUser, anotherUser) != 0)
        {
            std::printf ("  (%s: cannot give a file away here: %s)\n", label, std::strerror (errno));
            continue;
        }
        ASSERT_EQ (chmod (out.c_str(), c.mode), 0);
        const auto before = listing();
        struct stat was {};
        ASSERT_EQ (stat (out.c_str(), &was), 0);

        const auto r = runRender ({ "in.wav", "out.wav" }, dir);
        if (c.written)
        {
            EXPECT_EQ (r.exitCode, 0) << r.err;
            EXPECT_TRUE (readWav (file ("out.wav")).isFloat);
        }
        else
        {
            expectRefusal (r, "'out.wav' is read-only");
            EXPECT_EQ (readText (file ("out.wav")), original);
        }

        struct stat st {};
        ASSERT_EQ (stat (out.c_str(), &st), 0);
        EXPECT_EQ (st.st_mode & 07777, c.mode);
        EXPECT_EQ (st.st_uid, was.st_uid);
        EXPECT_EQ (listing(), before);
    }
    unlink (out.c_str());
}

namespace
{
    /** Folders nested below `base` until their path, from `base`, is about 4 KB: deeper
        than a path from the root may reach, so each is made and removed relative to the one
        above it. */
    struct DeepFolder
    {
        DeepFolder (const juce::File& base, int levels, size_t nameBytes)
        {
            fds.push_back (open (base.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int i = 0; i < levels && fds.back() >= 0; ++i)
            {
                names.push_back (std::string (nameBytes, (char) ('a' + i % 26)));
                if (mkdirat (fds.back(), names.back().c_str(), 0755) != 0)
                    break;
                fds.push_back (openat (fds.back(), names.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                relative += names.back() + "/";
            }
        }

        ~DeepFolder()
        {
            for (size_t i = fds.size(); i-- > 1;)
            {
                for (const auto& name : namesIn (fds[i]))
                    unlinkat (fds[i], name.c_str(), 0);
                close (fds[i]);
                unlinkat (fds[i - 1], names[i - 1].c_str(), AT_REMOVEDIR);
            }
            if (! fds.empty() && fds[0] >= 0)
                close (fds[0]);
        }

        bool made (int levels) const { return (int) fds.size() == levels + 1 && fds.back() >= 0; }
        int deepest() const { return fds.back(); }

        static std::vector<std::string> namesIn (int fd)
        {
            std::vector<std::string> found;
            if (DIR* d = fdopendir (dup (fd)))
            {
                rewinddir (d);
                while (const dirent* e = readdir (d))
                    if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                        found.push_back (e->d_name);
                closedir (d);
            }
            return found;
        }

        std::vector<int> fds;
        std::vector<std::string> names;
        std::string relative; // "aaa…/bbb…/…/", from the base
    };
}

TEST_F (RenderTool, TakesAnOutputPathAsLongAsTheSystemDoes)
{
    // A path may be up to PATH_MAX - 1 bytes long. The temporary file's path is longer than
    // the output's by its "_tempXXXXXXXX" part, so its name is shortened until it fits too.
    ASSERT_TRUE (brommel_test::writeWav (file ("in.wav"), noise (2, 2000, 0.3f, 18), 48000.0));
    constexpr int levels = 20;
    const DeepFolder deep (dir, levels, 200);
    ASSERT_TRUE (deep.made (levels)) << std::strerror (errno);

    for (const size_t pathBytes : { (size_t) 4082, (size_t) 4083, (size_t) 4090, (size_t) PATH_MAX - 1 })
    {
        SCOPED_TRACE (std::to_string (pathBytes) + " bytes");
        const auto name = std::string (pathBytes - deep.relative.size() - 4, 'n') + ".wav";
        const auto typed = deep.relative + name;
        ASSERT_EQ (typed.size(), pathBytes);

        const auto r = runRender ({ "in.wav", typed }, dir);
        EXPECT_EQ (r.exitCode, 0) << r.err;

        struct stat st {};
        EXPECT_EQ (fstatat (deep.deepest(), name.c_str(), &st, 0), 0);
        EXPECT_GT (st.st_size, 2000 * 2 * 4);
        EXPECT_EQ (DeepFolder::namesIn (deep.deepest()), std::vector<std::string> { name }) << "no temporary file is left behind";
        unlinkat (deep.deepest(), name.c_str(), 0);
    }
}

TEST_F (RenderTool, CtrlCStopsAShellLoopOverRenders)
{
    // Ctrl-C sends SIGINT to the shell and to the render it waits for. A shell takes a child
    // that exited on its own as having dealt with the signal and goes on with its loop; a
    // render must end by the signal, so that the loop stops there.
    juce::AudioBuffer<float> longInput (1, 48000 * 60);
    longInput.clear();
    ASSERT_TRUE (brommel_test::writeWav (file ("long.wav"), longInput, 48000.0, 16));
    ASSERT_TRUE (brommel_test::writeWav (file ("tiny.wav"), noise (2, 100, 0.3f, 19), 48000.0));

    const std::string script = "for f in long.wav tiny.wav tiny.wav; do echo \"$f\" >> started; \"$0\" \"$f\" \"out-$f\" --block=1; done";
    std::vector<std::string> all { "/bin/bash", "-c", script, BROMMEL_RENDER_TOOL };
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    RunningRender shell;
    shell.outFile = dir.getSiblingFile (dir.getFileName() + ".stdout");
    shell.errFile = dir.getSiblingFile (dir.getFileName() + ".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, shell.outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, shell.errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np (&actions, dir.getFullPathName().toRawUTF8());

    // A job of its own, as in a terminal, with every signal at its default action.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, none;
    sigfillset (&defaults);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int spawned = posix_spawn (&shell.pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ASSERT_EQ (spawned, 0) << std::strerror (spawned);

    const bool rendering = shell.waitForTemporaryFile (dir, 16 * 1024) != juce::File();
    kill (-shell.pid, SIGINT);
    const auto r = finishWithin30s (shell);
    ASSERT_TRUE (rendering) << "the first render never got going: " << r.err;

    EXPECT_EQ (r.signal, SIGINT) << "the shell exited with " << r.exitCode;
    EXPECT_EQ (readText (file ("started")), "long.wav\n") << "the loop stops at the render that was interrupted";
    EXPECT_EQ (listing(), juce::StringArray ("long.wav", "started", "tiny.wav"));
}

TEST_F (RenderTool, NonFiniteInputSamplesAreRenderedAsSilence)
{
    // A NaN or infinity in a float file would spread through the filters and the
    // oversampler; it is rendered as a silent sample, and the user is told.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad { int channel, index; float value; };
    struct Case { const char* what; const char* oversampling; std::vector<Bad> bad; };
    const Case cases[] = {
        { "one NaN at 4x",                 "2", { { 0, 1000, nan } } },
        { "infinities in both channels",   "0", { { 0, 10, inf }, { 1, 20, -inf }, { 1, 3000, nan } } },
        { "the first and the last sample", "1", { { 0, 0, nan }, { 1, 5999, -inf } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto clean = bursts (2, 6000, 48000.0);
        for (const auto& b : c.bad)
            clean.setSample (b.channel, b.index, 0.0f);
        auto dirty = clean;
        for (const auto& b : c.bad)
            dirty.setSample (b.channel, b.index, b.value);
        ASSERT_TRUE (brommel_test::writeWav (file ("clean.wav"), clean, 48000.0));
        ASSERT_TRUE (brommel_test::writeWav (file ("dirty.wav"), dirty, 48000.0));

        const std::vector<std::string> settings { "threshold=-30", "thd=50", "automakeup=1", "oversampling=" + std::string (c.oversampling) };
        const auto fromClean = runRender (withFiles ("clean.wav", "clean-out.wav", settings), dir);
        const auto fromDirty = runRender (withFiles ("dirty.wav", "dirty-out.wav", settings), dir);
        ASSERT_EQ (fromClean.exitCode, 0) << fromClean.err;
        ASSERT_EQ (fromDirty.exitCode, 0) << fromDirty.err;

        EXPECT_EQ (fromClean.err, "");
        EXPECT_EQ (fromDirty.err, "render: input holds " + std::to_string (c.bad.size()) + " non-finite samples, rendered as silence\n");
        EXPECT_EQ (summaryValue (fromDirty.out, "rms in +(-?[0-9.]+) dBFS"), summaryValue (fromClean.out, "rms in +(-?[0-9.]+) dBFS"));

        const auto rendered = readWav (file ("dirty-out.wav")).samples;
        expectSameAudio (readWav (file ("clean-out.wav")).samples, rendered);
    }
}
