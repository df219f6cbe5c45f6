#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace quill_ark
{

/** Opens a reader for the file as juce::AudioFormatManager::createReaderFor
    does (each registered format that takes the file's extension, in
    registration order), but over a stream that reads as ended as soon as
    the reading thread's work is asked to stop (api::shouldStop). A reader
    that scans or decodes a long file then gives up within one read of the
    stop request, whatever the format. Null when no format opens the file.
    Any thread, with a format manager of that thread's own; the reader
    belongs to the calling thread. */
std::unique_ptr<juce::AudioFormatReader> openStoppableReader (juce::AudioFormatManager& formats, const juce::File& file);

} // namespace quill_ark
