// Hostile guest programs run in the emulator: what they try must not reach
// outside what the guest is allowed, hang the emulator or corrupt the guest.
#include <windows.h>
#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include "host/thread.h"
#include "test_thread.h"
#include "test_util.h"
#include "types.h"

namespace {

std::string scratch(const std::string& name)
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    return std::string(cwd) + "\\" + name;
}

std::string tty(const std::string& dir)
{
    std::string text = test_read_file(dir + "\\print_log");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

bool exited(const std::string& output)
{
    return output.find("Program exited normally\n") != std::string::npos;
}

// Runs build/guest/NAME.elf in dir (fs_root dir\root) until Ready, then closes the window.
ProcessResult run_kit(const std::string& dir, const std::string& name, const WindowedRun& run)
{
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" + name + ".elf\n");
    return test_run_windowed("tessaly.exe", dir, run);
}

std::set<std::string> listing(const std::string& dir)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.insert(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

// The last-write times of dir (as ".") and the objects in it, by name.
std::map<std::string, u64> modified(const std::string& dir)
{
    std::map<std::string, u64> times;
    for (const std::string& name : listing(dir)) {
        if (name == "..")
            continue;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA((dir + "\\" + name).c_str(), GetFileExInfoStandard, &data))
            times[name] = (u64)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    }
    return times;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A folder outside the root: every file's text and every folder's and file's
// modification time, by path below it, before the run and after. A file made
// and removed again would leave its folder's time behind.
struct Outside
{
    static std::map<std::string, std::string> Snapshot(const std::string& dir)
    {
        std::map<std::string, std::string> tree;
        for (const auto& [name, time] : modified(dir)) {
            std::string path = dir + "\\" + name;
            tree[name] = std::to_string(time);
            if (name == ".")
                continue;
            if (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
                for (const auto& [below, entry] : Snapshot(path))
                    tree[name + "\\" + below] = entry;
            } else {
                tree[name] += " " + test_read_file(path);
            }
        }
        return tree;
    }
    explicit Outside(const std::string& dir) : Dir(dir), Before(Snapshot(dir)) {}
    void ExpectUnchanged() const { EXPECT_EQ(Snapshot(Dir), Before); }

    std::string Dir;
    std::map<std::string, std::string> Before;
};

// The race's outside folder q, as plant_race.sh left it.
bool race_planted(const std::string& dir)
{
    return test_read_file(dir + "\\q\\x\\secret.txt") == "OUTSIDE SECRET\n" &&
           test_read_file(dir + "\\q\\x\\truncme.txt") == "twenty bytes outside";
}

} // namespace

// The links are planted by plant_links.sh before the run (the test's fixture).
// Nothing outside may change, not even for a moment: a file made and removed
// again would leave the directory's modification time behind.
TEST(Hostile, LinksOutOfTheRootReachNothingOutside)
{
    std::string dir = scratch("hostile_links");
    ASSERT_EQ(test_read_file(dir + "\\outside\\canary.txt"), "canary\n") << "the links are not planted";
    std::map<std::string, u64> before = modified(dir + "\\outside");
    WindowedRun run;
    run.Ready = exited;
    ProcessResult r = run_kit(dir, "hostile_fs", run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(tty(dir), test_read_file("..\\guest\\expected\\hostile_fs.txt"));
    EXPECT_EQ(test_read_file(dir + "\\outside\\canary.txt"), "canary\n");
    EXPECT_EQ(listing(dir + "\\outside"), (std::set<std::string>{".", "..", "canary.txt", "sub"}));
    EXPECT_EQ(listing(dir + "\\outside\\sub"), (std::set<std::string>{".", ".."}));
    EXPECT_EQ(modified(dir + "\\outside"), before);
    EXPECT_EQ(test_read_file(dir + "\\root\\dev_hdd0\\in.txt"), "inside\n");
    // The guest path bytes of the log are the guest's text, control characters escaped.
    EXPECT_NE(r.Output.find("Open: /dev_hdd0/link_out/canary.txt\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Open: /dev_hdd0/\\x1b[31mred\\x0a\n"), std::string::npos) << r.Output;
}

// The layout is planted by plant_race.sh before the run. The guest swaps a
// real folder with one holding a link out of the root while its other threads
// make, read and cut files under the real folder's name: nothing in the outside
// folder q may change, and no read may return its text.
TEST(Hostile, RacingItsOwnRenamesReachesNothingOutside)
{
    std::string dir = scratch("hostile_race");
    ASSERT_TRUE(race_planted(dir)) << "the layout is not planted";
    Outside outside(dir + "\\q");
    WindowedRun run;
    run.Ready = exited;
    ProcessResult r = run_kit(dir, "hostile_race", run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(tty(dir), test_read_file("..\\guest\\expected\\hostile_race.txt"));
    outside.ExpectUnchanged();
    // The guest's calls did act inside: the folders it named hold files it made.
    EXPECT_GT(listing(dir + "\\root\\dev_hdd0\\a\\w\\x").size(), 4u);
    EXPECT_GT(listing(dir + "\\root\\dev_hdd0\\s\\w\\x").size(), 4u);
}

// Two emulators race on one root, each as above and each also against the
// other's renames: a lock of one process alone would let them come between.
// The folders may end up swapped, as each one's renames also undo the other's.
TEST(Hostile, TwoEmulatorsRacingOnOneRootReachNothingOutside)
{
    std::string dir = scratch("hostile_race_shared");
    ASSERT_TRUE(race_planted(dir)) << "the layout is not planted";
    Outside outside(dir + "\\q");
    std::string runs[2] = {dir + "\\run_a", dir + "\\run_b"};
    ProcessResult results[2];
    {
        std::vector<std::unique_ptr<TestThread>> emulators;
        for (int k = 0; k < 2; k++) {
            CreateDirectoryA(runs[k].c_str(), nullptr);
            // Each its own copy: an emulator keeps its executable open for itself.
            ASSERT_TRUE(CopyFileA("..\\guest\\hostile_race.elf", (runs[k] + "\\race.elf").c_str(), FALSE));
            test_write_file(runs[k] + "\\tessim.ini", "[tessim]\nfs_root = ..\\root\nelf = race.elf\n");
            emulators.push_back(std::make_unique<TestThread>([&, k] {
                WindowedRun run;
                run.Ready = exited;
                results[k] = test_run_windowed("tessaly.exe", runs[k], run);
            }));
        }
    }
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(runs[k]);
        EXPECT_EQ(results[k].ExitCode, 0) << results[k].Output;
        std::string text = tty(runs[k]);
        EXPECT_NE(text.find("absolute link: swaps made 1, renames failed "), std::string::npos) << text;
        EXPECT_NE(text.find("relative link: swaps made 1, renames failed "), std::string::npos) << text;
        EXPECT_EQ(count_of(text, "outside reads 0,"), 2u) << text;
    }
    outside.ExpectUnchanged();
}

// Runs the kit's victim program in run_dir until it ends; lead_away runs once
// its guest polls, with its root fixed. The guest must see every call fail,
// and the log say once that its root has moved.
static void run_victim(const std::string& run_dir, const std::function<void()>& lead_away)
{
    bool led = false;
    WindowedRun run;
    run.Ready = [&](const std::string& output) {
        if (!led && output.find("Open: /dev_hdd0/polling\n") != std::string::npos) {
            led = true;
            lead_away();
        }
        return exited(output);
    };
    ProcessResult r = test_run_windowed("tessaly.exe", run_dir, run);
    EXPECT_TRUE(led);
    EXPECT_EQ(r.ExitCode, 0) << r.Output.substr(0, 4000);
    EXPECT_EQ(tty(run_dir), test_read_file("..\\guest\\expected\\hostile_root.txt"));
    EXPECT_EQ(count_of(r.Output, "fs_root has moved: "), 1u) << r.Output.substr(0, 4000);
}

// Emulator A's root lies inside emulator B's. B's guest, by two renames inside
// its own root, each allowed alone, leads the path of A's root to a link the
// user planted there, which leads outside (plant_roots.sh): A's root stays
// where it was when A started, and A's guest reaches nothing outside.
TEST(Hostile, RootLedElsewhereByAnotherEmulatorReachesNothingOutside)
{
    std::string dir = scratch("hostile_roots\\nested");
    ASSERT_EQ(test_read_file(dir + "\\r\\app_home\\hold\\aroot\\dev_hdd0\\secret.txt"), "OUTSIDE SECRET\n")
        << "the layout is not planted";
    Outside outside(dir + "\\outside");
    std::string run_a = dir + "\\run_a", run_b = dir + "\\run_b";
    CreateDirectoryA(run_a.c_str(), nullptr);
    CreateDirectoryA(run_b.c_str(), nullptr);
    // Each its own copy: an emulator keeps its executable open for itself.
    ASSERT_TRUE(CopyFileA("..\\guest\\hostile_root.elf", (run_a + "\\victim.elf").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA("..\\guest\\hostile_repoint.elf", (run_b + "\\repoint.elf").c_str(), FALSE));
    test_write_file(run_a + "\\tessim.ini", "[tessim]\nfs_root = ..\\r\\dev_hdd0\\aroot\nelf = victim.elf\n");
    test_write_file(run_b + "\\tessim.ini", "[tessim]\nfs_root = ..\\r\nelf = repoint.elf\n");
    ProcessResult b = {-1, ""};
    run_victim(run_a, [&] {
        WindowedRun repoint;
        repoint.Ready = exited;
        b = test_run_windowed("tessaly.exe", run_b, repoint);
    });
    EXPECT_EQ(b.ExitCode, 0) << b.Output;
    EXPECT_EQ(tty(run_b), test_read_file("..\\guest\\expected\\hostile_repoint.txt"));
    outside.ExpectUnchanged();
}

// While the guest runs, the test moves its root away (with the folder above
// it) and puts a folder in its place whose entry of the root's name is a link
// to a folder outside (plant_roots.sh).
TEST(Hostile, RootMovedAwayAndReplacedByALinkReachesNothingOutside)
{
    std::string dir = scratch("hostile_roots\\moved");
    ASSERT_EQ(test_read_file(dir + "\\parked\\root\\dev_hdd0\\secret.txt"), "OUTSIDE SECRET\n")
        << "the layout is not planted";
    Outside outside(dir + "\\outside");
    ASSERT_TRUE(CopyFileA("..\\guest\\hostile_root.elf", (dir + "\\victim.elf").c_str(), FALSE));
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = top\\root\nelf = victim.elf\n");
    run_victim(dir, [&] {
        EXPECT_TRUE(MoveFileA((dir + "\\top").c_str(), (dir + "\\top_away").c_str()));
        EXPECT_TRUE(MoveFileA((dir + "\\parked").c_str(), (dir + "\\top").c_str()));
    });
    outside.ExpectUnchanged();
}

// A named pipe under the root (made by plant_roots.sh) whose writer, a guest
// thread, never writes: another guest thread waits in its read for the whole
// run. The other file calls go on meanwhile, in this emulator and in a second
// one on the same Wine server, and closing the window ends the run.
TEST(Hostile, AReadThatWaitsOnAPipeStallsNoOtherCall)
{
    std::string dir = scratch("hostile_roots\\pipe");
    ASSERT_EQ(test_read_file(dir + "\\other\\dev_hdd0\\plain.txt"), "plain\n") << "the layout is not planted";
    ASSERT_TRUE(CopyFileA("..\\guest\\hostile_pipe.elf", (dir + "\\pipe.elf").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA("..\\guest\\hostile_pipe.elf", (dir + "\\other\\pipe.elf").c_str(), FALSE));
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = pipe.elf\n");
    test_write_file(dir + "\\other\\tessim.ini", "[tessim]\nfs_root = .\nelf = pipe.elf\n");
    ProcessResult other = {-1, ""};
    Timer closed;
    WindowedRun run;
    run.Ready = [](const std::string& output) {
        return output.find("Open: /dev_hdd0/calls_done\n") != std::string::npos;
    };
    run.AtWindow = [&](HWND__*) {
        WindowedRun beside;
        beside.Ready = exited;
        other = test_run_windowed("tessaly.exe", dir + "\\other", beside);
        closed.Restart();
    };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    double ms = closed.ElapsedMs();
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The harness ends a process that outlives its window by 30 s.
    EXPECT_LT(ms, 10000) << "from closing the window to the end of the process";
    EXPECT_EQ(tty(dir), test_read_file("..\\guest\\expected\\hostile_pipe.txt"));
    EXPECT_EQ(other.ExitCode, 0) << other.Output;
    EXPECT_EQ(tty(dir + "\\other"), "no pipe: 20 stats and opens, failed 00000000, each under a second: yes\n");
}

// The guest's threads end in waits that nothing will satisfy; closing the
// window must end the process within a few seconds all the same. (The TTY
// file is not shared while the emulator runs: its text is read afterwards.)
TEST(Hostile, WaitsEndWhenTheWindowCloses)
{
    std::string dir = test_dir("hostile_waits");
    Timer closed;
    WindowedRun run;
    // The guest opens this path once its threads have been started into their waits.
    run.Ready = [](const std::string& output) {
        return output.find("Open: /dev_hdd0/blocking\n") != std::string::npos;
    };
    run.AtWindow = [&](HWND__*) { closed.Restart(); };
    ProcessResult r = run_kit(dir, "hostile_waits", run);
    double ms = closed.ElapsedMs();
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // Without the stops the process never ends (the harness kills it after 30 s);
    // a loaded machine takes a few seconds to tear the window down.
    EXPECT_LT(ms, 10000) << "from closing the window to the end of the process";
    EXPECT_EQ(tty(dir), test_read_file("..\\guest\\expected\\hostile_waits.txt"));
}

// An ordinary callback, which saves its return address and calls functions,
// runs once for the quit request and returns to the code that checked.
TEST(Hostile, CallbackReturnsToTheCheckingCode)
{
    std::string dir = test_dir("hostile_callback");
    WindowedRun run;
    // The quit request waits for the guest's next check; its main returns after the callback.
    run.AtOpen = [](HWND__* window) { PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0); };
    run.Ready = exited;
    ProcessResult r = run_kit(dir, "hostile_callback", run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(tty(dir).substr(0, 4096), test_read_file("..\\guest\\expected\\hostile_callback.txt"));
}

// A callback that checks for callbacks itself, one level deep: its check runs
// the other callback once and returns, and so does the check that began them.
// Before, the nested check overwrote the chain's saved state and went round
// for ever, its log growing by megabytes a second.
TEST(Hostile, ACheckInsideACallbackRunsThePendingCallbacksOnceAndReturns)
{
    std::string dir = test_dir("hostile_nested_callback");
    WindowedRun run;
    // The quit request waits for the guest's next check; its main returns after the callback.
    run.AtOpen = [](HWND__* window) { PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0); };
    run.Ready = exited;
    ProcessResult r = run_kit(dir, "hostile_nested_callback", run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(tty(dir).substr(0, 4096), test_read_file("..\\guest\\expected\\hostile_nested_callback.txt"));
}

// A program that ends in a fatal error: the process ends by itself, before or
// after its window opens.
static bool never(const std::string&)
{
    return false;
}

// A thread that runs out of stack ends the program with the guard's message,
// naming the thread; a read into the code through the stack alias is refused.
TEST(Hostile, StackOverflowEndsAtTheGuard)
{
    std::string dir = test_dir("hostile_stack");
    CreateDirectoryA((dir + "\\root").c_str(), nullptr);
    CreateDirectoryA((dir + "\\root\\dev_hdd0").c_str(), nullptr);
    WindowedRun run;
    run.Ready = never;
    ProcessResult r = run_kit(dir, "hostile_stack", run);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_TRUE(std::regex_search(r.Output, std::regex("stack overflow: the access at 2[0-9a-f]{7} lies in the guard "
                                                       "below the stack of thread [0-9]+ \"deep\"\n")))
        << r.Output;
    EXPECT_EQ(tty(dir), test_read_file("..\\guest\\expected\\hostile_stack.txt"));
}

// Code rewritten by the program runs with its new instruction; a thread entry
// that is not a multiple of 4 is refused with its address.
TEST(Hostile, ChangedCodeRunsAndMisalignedEntriesAreRefused)
{
    std::string dir = test_dir("hostile_code");
    WindowedRun run;
    run.Ready = never;
    ProcessResult r = run_kit(dir, "hostile_code", run);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    std::string text = tty(dir);
    const std::string said = "first: 1\nrewritten: 2\nmisaligned entry ";
    ASSERT_EQ(text.substr(0, said.size()), said);
    std::string entry = text.substr(said.size(), 8);
    EXPECT_NE(r.Output.find("thread entry " + entry + " is not a multiple of 4\n"), std::string::npos) << r.Output;
    EXPECT_EQ(text.find("created"), std::string::npos) << text;
}
