#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "Core/Support/FileErrors.h"

namespace {

// A full disk, or a full quota, reads as one Japanese sentence without the
// path; every other error keeps the system's words and the path.
TEST(FileErrorsTest, AFullDiskIsOneJapaneseSentenceOtherErrorsNameThePath)
{
    const struct {
        std::error_code error;
        std::string expected;
    } cases[] = {
        {std::error_code(ENOSPC, std::generic_category()), "ディスクの空き容量が足りません。"},
        {std::error_code(ENOSPC, std::system_category()), "ディスクの空き容量が足りません。"},
        {std::error_code(EDQUOT, std::generic_category()), "ディスクの空き容量が足りません。"},
        {std::error_code(EDQUOT, std::system_category()), "ディスクの空き容量が足りません。"},
        {std::error_code(ENOENT, std::generic_category()), "No such file or directory (/home/a/b.png)"},
        {std::error_code(EACCES, std::system_category()), "Permission denied (/home/a/b.png)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileErrors::description("/home/a/b.png", c.error), c.expected) << c.error.message();
    }
}

}  // namespace
