// Programs started to outlive the application: in a session of their own and
// not our children.
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "MainLoopSpin.h"
#include "Platform/DetachedProcess.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

class DetachedProcessTest : public TestSupport::TestHomeFixture {};

TEST_F(DetachedProcessTest, StartsTheProgramInASessionOfItsOwnAndNotAsOurChild)
{
    const auto report = home.temporary() / "report";
    // Field 4 of /proc/self/stat is the parent, field 6 the session; the
    // shell's own $$ is the process.
    const std::string script = "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; "
                               "echo \"$pid $ppid $sid\" > " +
                               report.string() + ".part; mv " + report.string() + ".part " + report.string();
    ASSERT_TRUE(Platform::DetachedProcess::start({"/bin/sh", "-c", script}).has_value());
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return std::filesystem::exists(report); }));

    std::istringstream fields(TestSupport::readFile(report));
    long pid = 0;
    long parent = 0;
    long session = 0;
    fields >> pid >> parent >> session;
    EXPECT_EQ(session, pid) << "a session leader";
    EXPECT_NE(parent, getpid()) << "the intermediate child is gone; the program is not ours to reap";
    EXPECT_NE(session, getsid(0));
}

TEST_F(DetachedProcessTest, AProgramThatCannotStartIsAnError)
{
    const auto started = Platform::DetachedProcess::start({(home.root() / "missing").string()});
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(started.error().empty());
    EXPECT_FALSE(Platform::DetachedProcess::start({}).has_value());
}

}  // namespace
