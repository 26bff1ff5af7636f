#include "platform/shell.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal/CodePage.h"
#include "platform/internal/Errors.h"
#include "platform/internal/Paths.h"

extern char** environ;

namespace {

// ShellExecuteA's own small error values.
constexpr std::uintptr_t SE_ERR_FNF = 2;
constexpr std::uintptr_t SE_ERR_PNF = 3;
constexpr std::uintptr_t SE_ERR_ACCESSDENIED = 5;
constexpr std::uintptr_t SE_ERR_NOASSOC = 31;
constexpr std::uintptr_t SHELL_SUCCESS = 42;

HINSTANCE result(std::uintptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

// Arguments separated by blanks; double quotes group blanks into one
// argument and are dropped. No shell sees the string.
std::vector<std::string> splitParameters(const std::string& parameters) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

std::uintptr_t spawnError(int error) {
    SetLastError(platform::errorFromErrno(error));
    if (error == EACCES || error == EPERM) return SE_ERR_ACCESSDENIED;
    // ENOEXEC, a missing #! interpreter, a foreign binary: the file is there
    // but cannot be run.
    return SE_ERR_NOASSOC;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND /*owner*/, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                        LPCSTR directory, INT /*showCommand*/) {
    if (verb != nullptr && ::strcasecmp(verb, "open") != 0) return result(SE_ERR_NOASSOC);
    const std::string program = platform::osPath(file);
    struct stat status;
    if (program.empty() || ::stat(program.c_str(), &status) != 0) {
        const int error = program.empty() ? ENOENT : errno;
        SetLastError(platform::errorFromErrno(error));
        return result(error == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
    }
    std::string workingDirectory;
    if (directory != nullptr) {
        workingDirectory = platform::osPath(directory);
        if (::stat(workingDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return result(SE_ERR_PNF);
        }
    }

    std::vector<std::string> arguments =
        splitParameters(platform::ansiToUtf8(parameters != nullptr ? parameters : ""));
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The program starts as a fresh process would: no signals blocked or
    // ignored on the launcher's account.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn reports a failed exec itself, so a file that cannot be run
    // is told apart from one that started.
    pid_t child = 0;
    const int error =
        ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return result(spawnError(error));

    // The launcher never waits for what it starts; a detached reaper keeps
    // the child from lingering as a zombie while the launcher lives on.
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
    }).detach();
    SetLastError(ERROR_SUCCESS);
    return result(SHELL_SUCCESS);
}

BOOL PathFileExistsA(LPCSTR path) {
    const std::string os = platform::osPath(path);
    struct stat status;
    return !os.empty() && ::stat(os.c_str(), &status) == 0 ? TRUE : FALSE;
}
