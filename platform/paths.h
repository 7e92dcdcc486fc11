// Path helpers. '/' is the separator. Paths are never lower-cased for opening: only a copy is,
// to test an extension.
#pragma once

#include <string>

namespace zn {

std::string ToLower(const std::string &s);
// True when the lower-cased copy of path contains needle (given in lower case).
bool ContainsNoCase(const std::string &path, const std::string &lowerNeedle);
// True when the lower-cased copy of path ends with lowerSuffix.
bool EndsWithNoCase(const std::string &path, const std::string &lowerSuffix);
// The file name without its folder.
std::string FileName(const std::string &path);
// The folder of a path, with its trailing '/' ("" when there is none).
std::string DirName(const std::string &path);
// The file name cut before its first dot, unless that dot is the first character: the base of a
// numbered BMP series' frame names.
std::string TitleBeforeFirstDot(const std::string &path);
// The file name without its final extension (a name's only dot, when it is the first character,
// starts no extension): "coins_0.50_0.50.tif" keeps its rates, "pan.a.yuv" and "pan.b.yuv" stay
// two names.
std::string TitleWithoutExtension(const std::string &path);
// The lower-cased final extension of the file name with its dot (".yuv"), or "" when it has none.
std::string FinalExtension(const std::string &path);
// dir with exactly one trailing '/' ("" stays "").
std::string WithTrailingSlash(const std::string &dir);
bool FileExists(const std::string &path);
// Size of a regular file, or -1.
long long FileSize(const std::string &path);

} // namespace zn
