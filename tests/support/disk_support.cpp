// Helpers of the tests that mount real disks.
#include "support/disk_support.h"

#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zntest {

std::string TableCell(std::string text)
{
    for (size_t i = 0; (i = text.find("\r\n", i)) != std::string::npos;)
        text.replace(i, 2, " / ");
    for (char &c : text)
        if (c == '\n' || c == '|')
            c = c == '\n' ? '/' : '!';
    return text;
}

size_t CommonPrefix(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first -
                               a.begin());
}

bool MountsOfItsOwn()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool LoopHolds(const std::string &prefix)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/sys/block", ec)) {
        if (e.path().filename().string().rfind("loop", 0) != 0)
            continue;
        const std::vector<unsigned char> backing =
            ReadFileBytes((e.path() / "loop" / "backing_file").string());
        std::string name(backing.begin(), backing.end());
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (!name.empty() && name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

std::string FindProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

} // namespace zntest
