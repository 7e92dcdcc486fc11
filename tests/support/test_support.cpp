// Test helpers: scratch folders, running oracle tools, reading corpora.
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/fsuid.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zntest {

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::temp_directory_path() / "zantho-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        std::abort();
    m_path = std::string(buf.data()) + "/";
}

namespace {
// The thread may pass file permissions: it holds CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH (bits 1, 2
// of its effective capabilities).
bool PassesFilePermissions()
{
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & 0x6) != 0;
    return geteuid() == 0;
}
} // namespace

FilePermissionsHold::FilePermissionsHold()
{
    if (geteuid() != 0)
        return;
    constexpr int kNobody = 65534;
    // The group first: changing it needs the rights the user change takes away.
    setfsgid(kNobody);
    setfsuid(kNobody);
    m_switched = true;
    // Root whose container took those rights away already meets the permissions.
    m_held = !PassesFilePermissions();
}

FilePermissionsHold::~FilePermissionsHold()
{
    if (!m_switched)
        return;
    setfsuid(0);
    setfsgid(0);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

bool HaveTool(const std::string &tool)
{
    return Run("command -v " + ShellQuote(tool) + " >/dev/null 2>&1") == 0;
}

bool RunningUnderCi()
{
    const char *ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

std::string ShellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int Run(const std::string &command, std::string *out)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> FolderNames(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A read that fails part-way (a loop device's file in /sys that goes with the device while another
// test tears its disk down) ends the bytes there: the stream library would throw instead.
std::vector<unsigned char> ReadFileBytes(const std::string &path)
{
    std::vector<unsigned char> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    unsigned char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fd);
    return bytes;
}

std::string ImageFormatByMagic(const std::string &path)
{
    const std::vector<unsigned char> b = ReadFileBytes(path);
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
        return "BMP";
    if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                          (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)))
        return "TIFF";
    return "";
}

std::string MagickFormat(const std::string &path)
{
    std::string format;
    if (Run("identify -format %m " + ShellQuote(path) + " 2>/dev/null", &format) != 0)
        return "";
    // A BMP with the 40-byte header is ImageMagick's "BMP3".
    return format == "BMP3" ? "BMP" : format;
}

bool WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> CorpusFiles(const std::string &kind)
{
    std::vector<std::string> files;
    const char *root = std::getenv("ZANTHO_CORPUS");
    if (!root || !*root)
        return files;
    fs::path dir = fs::path(root) / kind;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return files;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t Fnv1a(const void *data, size_t size, uint64_t hash)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

std::string PhotoPath(const std::string &name, const std::string &ext)
{
    std::string path = std::string(ZN_BUILD_DIR) + "/photos/" + name + "." + ext;
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? path : std::string();
}

} // namespace zntest

// Sanitizer builds: impossible allocations fail as they do in the program (a null pointer), so their
// messages can be tested; scripts/test sets the same through ASAN_OPTIONS.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
