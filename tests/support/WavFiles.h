#pragma once

// Writing and reading the audio files (WAV, or any format JUCE writes) that tests hand to the
// render tool and to hosted plug-ins.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace brommel_test
{
    struct WavAudio
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        int bits = 0;
        bool isFloat = false;
        bool read = false; // false when the file could not be read as WAV
    };

    /** Writes the buffer as a file of the given format, replacing `file`. */
    inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& b, double rate, int bits)
    {
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
        if (out == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (out.get(), rate, (unsigned int) b.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
            return false;

        out.release(); // the writer owns the stream now
        return writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    /** Writes the buffer as a WAV file, replacing `file`; 32 bits means float samples. */
    inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& b, double rate, int bits = 32)
    {
        juce::WavAudioFormat wav;
        return writeAudioFile (wav, file, b, rate, bits);
    }

    /** Reads a WAV file whole, with its format. */
    inline WavAudio readWav (const juce::File& file)
    {
        WavAudio a;
        auto in = std::make_unique<juce::FileInputStream> (file);
        if (in->failedToOpen())
            return a;

        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (in.release(), true));
        if (reader == nullptr)
            return a;

        a.rate = reader->sampleRate;
        a.bits = (int) reader->bitsPerSample;
        a.isFloat = reader->usesFloatingPointData;
        a.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        a.read = reader->read (&a.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        return a;
    }
}
