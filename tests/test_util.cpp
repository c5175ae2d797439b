#include "test_util.h"
#include <windows.h>
#include <io.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

static void test_remove_tree(const std::string& dir)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                test_remove_tree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

std::string test_dir(const std::string& name)
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    std::string dir = std::string(cwd) + "\\" + name;
    test_remove_tree(dir);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void test_write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string test_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessResult test_run_program(const std::string& program, const std::string& workdir)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string path = exe;
    path = path.substr(0, path.find_last_of("\\/") + 1) + program;

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE read_end, write_end;
    CreatePipe(&read_end, &write_end, &sa, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmdline = "\"" + path + "\"";
    ProcessResult result = {-1, ""};
    if (!CreateProcessA(path.c_str(), &cmdline[0], nullptr, nullptr, TRUE, 0, nullptr, workdir.c_str(), &si, &pi)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        result.Output = "cannot start " + path;
        return result;
    }
    CloseHandle(write_end);
    char buffer[4096];
    DWORD got;
    while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got)
        result.Output.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code;
    GetExitCodeProcess(pi.hProcess, &code);
    result.ExitCode = (int)code;
    // Standard output is in text mode: give the text back as the program wrote it.
    result.Output.erase(std::remove(result.Output.begin(), result.Output.end(), '\r'), result.Output.end());
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

void test_stdout_to_stderr()
{
    fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
}
