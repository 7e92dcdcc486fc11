// Path helpers on std::string; no fixed-size buffers.
#include "platform/paths.h"

#include <sys/stat.h>

namespace zn {

std::string ToLower(const std::string &s)
{
    // ASCII only: extensions are ASCII, and the result must not depend on the process locale.
    std::string out = s;
    // Only the bytes 'A' to 'Z' change; every other byte, including each byte of a multi-byte
    // UTF-8 sequence, passes through unchanged.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ContainsNoCase(const std::string &path, const std::string &lowerNeedle)
{
    // The whole path is lower-cased, so the needle can also match inside a folder name:
    // "/Data/X.tif" contains "data". An empty needle matches any path.
    return ToLower(path).find(lowerNeedle) != std::string::npos;
}

bool EndsWithNoCase(const std::string &path, const std::string &lowerSuffix)
{
    std::string l = ToLower(path);
    // The size test comes first so that the subtraction cannot wrap. For example, "A.YUV" becomes
    // "a.yuv" (5 chars), and ".yuv" (4) is compared from index 1.
    return l.size() >= lowerSuffix.size() &&
           l.compare(l.size() - lowerSuffix.size(), std::string::npos, lowerSuffix) == 0;
}

std::string FileName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    // A path without '/' is all name, and a path ending in '/' gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    // "/a/b.txt" gives "/a/", and "b.txt" gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file name cut before the dot given; a dot that starts the name starts no extension.
static std::string CutBeforeDot(std::string name, size_t dot)
{
    // ".hidden" (dot at 0) stays whole, and a name without a dot stays whole.
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return name;
}

std::string TitleBeforeFirstDot(const std::string &path)
{
    const std::string name = FileName(path);
    // "frame.0001.bmp" gives "frame".
    return CutBeforeDot(name, name.find('.'));
}

std::string TitleWithoutExtension(const std::string &path)
{
    const std::string name = FileName(path);
    return CutBeforeDot(name, name.rfind('.'));
}

std::string FinalExtension(const std::string &path)
{
    const std::string name = FileName(path);
    const size_t dot = name.rfind('.');
    // ".yuv" alone gives "", "X.YUV" gives ".yuv", and "x." gives ".".
    return dot == std::string::npos || dot == 0 ? std::string() : ToLower(name.substr(dot));
}

std::string WithTrailingSlash(const std::string &dir)
{
    if (dir.empty())
        return dir;
    std::string out = dir;
    // Runs of trailing slashes collapse: "a//" becomes "a" and then "a/". "///" stops at "/",
    // which gets no second slash.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out != "/")
        out += '/';
    return out;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    // This is true for directories too. It is false on any stat failure, including a denied search
    // permission.
    return ::stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string &path)
{
    struct stat st;
    // Directories, missing paths and stat failures all give -1.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

} // namespace zn
