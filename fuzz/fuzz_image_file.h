// Shared by the image-file fuzz targets: the readers take a path, so each input is written to a file
// of the reader's extension in a private folder that goes when the input's call returns.
#pragma once

#include "fuzz_temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <string>

class FuzzInputFile
{
public:
    FuzzInputFile(const char *suffix, const uint8_t *data, size_t size)
    {
        if (!m_dir.ok())
            return;
        const std::string path = m_dir.dir() + "input" + suffix;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        const bool written = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) == 0 && written)
            m_path = path;
    }

    // Empty when the file could not be written.
    const std::string &path() const { return m_path; }

private:
    FuzzTempDir m_dir;
    std::string m_path;
};
