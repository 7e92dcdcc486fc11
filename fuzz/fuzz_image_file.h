// Shared by the image-file fuzz targets: the readers take a path, so each input is written to a file
// of the reader's extension in a private folder that goes when the input's call returns.
#pragma once

#include "fuzz_temp_dir.h"

#include <cstdint>
#include <string>

class FuzzInputFile
{
public:
    FuzzInputFile(const char *suffix, const uint8_t *data, size_t size)
    {
        const std::string path = m_dir.dir() + "input" + suffix;
        if (m_dir.ok() && WriteFuzzFile(path, data, size))
            m_path = path;
    }

    // Empty when the file could not be written.
    const std::string &path() const { return m_path; }

private:
    FuzzTempDir m_dir;
    std::string m_path;
};
