// Private folders for the fuzz targets whose readers and writers take paths. libFuzzer ends its process
// with _Exit, so nothing registered to run at exit ever does: each input gets its own folder under
// TMPDIR (default /tmp), removed with everything in it before the input's call returns.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class FuzzTempDir
{
public:
    FuzzTempDir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zn-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_dir = pattern + "/";
    }
    ~FuzzTempDir()
    {
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    FuzzTempDir(const FuzzTempDir &) = delete;
    FuzzTempDir &operator=(const FuzzTempDir &) = delete;

    bool ok() const { return !m_dir.empty(); }
    // The folder's path with a trailing '/', empty when it could not be made.
    const std::string &dir() const { return m_dir; }

private:
    std::string m_dir;
};

// Writes size bytes to path; false when the file could not be written whole.
inline bool WriteFuzzFile(const std::string &path, const void *data, size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}
