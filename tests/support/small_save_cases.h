// Saves smaller than a disk block (a table, a settings file) on a full disk. Written in place they fit
// the old file's block and need no room; they fail only where they need a block of their own, which a
// file-size limit below their length stands for (file_size_limit.h). Two cases: the file alone (its
// temporary fails) and the file with a second name (written in place: its staged copy fails wherever
// it goes, and the room on the file's disk cannot be taken). Either way both names keep the old bytes,
// no temporary is left beside the file or in the temporary folder, and the box is the writer's.
#pragma once

#include "support/file_size_limit.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zntest {

struct SmallSave
{
    std::string name;
    std::string file; // the name saved to
    // Saves to path; returns the boxes it showed, joined (JoinBoxes), or "" when it saved.
    std::function<std::string(const std::string &path)> save;
    // The box expected for path when the disk refuses with error.
    std::function<std::string(const std::string &path, int error)> box;
};

inline void ExpectSmallSavesFailWithoutATrace(const std::vector<SmallSave> &saves)
{
    for (const SmallSave &s : saves) {
        SCOPED_TRACE(s.name);
        size_t length = 0;
        {
            ScratchDir dir;
            ASSERT_EQ(s.save(dir.File(s.file)), "") << "the writer fails where nothing is in its way";
            length = ReadFileBytes(dir.File(s.file)).size();
        }
        ASSERT_GE(length, 2u);
        const std::vector<unsigned char> old(length / 2, 'o');
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(linked ? "with a second name" : "alone");
            ScratchDir dir;
            const std::string path = dir.File(s.file), tmp = dir.File("tmp");
            ASSERT_TRUE(WriteFileBytes(path, old));
            if (linked) {
                ASSERT_EQ(link(path.c_str(), dir.File("second").c_str()), 0);
            }
            ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
            const char *tmpBefore = std::getenv("TMPDIR");
            const std::string keep = tmpBefore ? tmpBefore : "";
            setenv("TMPDIR", tmp.c_str(), 1);
            std::string boxes;
            {
                FileSizeLimit limit(length - 1);
                boxes = s.save(path);
            }
            if (tmpBefore)
                setenv("TMPDIR", keep.c_str(), 1);
            else
                unsetenv("TMPDIR");
            EXPECT_EQ(boxes, s.box(path, EFBIG));
            EXPECT_EQ(ReadFileBytes(path), old);
            if (linked) {
                EXPECT_EQ(ReadFileBytes(dir.File("second")), old);
            }
            std::vector<std::string> names = {s.file, "tmp"};
            if (linked)
                names.push_back("second");
            std::sort(names.begin(), names.end());
            EXPECT_EQ(FolderNames(dir.Path()), names);
            EXPECT_TRUE(FolderNames(tmp).empty());
        }
    }
}

} // namespace zntest
