// A whole download through the download manager: every file of a list
// requested with downloadAsync, as the update run does, from a loopback
// server, until the last one has settled. bench/whole_download.sh starts the
// server, makes the files and runs curl on the same files for comparison.
//
// Environment: LAUNCHER_BENCH_BASE (address the list's paths are joined to)
// and LAUNCHER_BENCH_LIST (a file with one relative path per line).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/Downloader.h"
#include "transfer/DownloadRequest.h"

namespace {

namespace fs = std::filesystem;

struct Progress {
    std::size_t expected = 0;
    std::size_t settled = 0;
    std::size_t failed = 0;
};
// Posted to the receiver when the last file has settled: notifications are
// sent messages, handled inside GetMessageA without making it return.
constexpr UINT WM_ALL_SETTLED = WM_USER + 100;
Progress* progress = nullptr;

LRESULT receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DOWNLOAD_EVENT && progress) {
        if (lParam == DL_COMPLETED) ++progress->settled;
        if (lParam == DL_FAILED || lParam == DL_ABORTED) {
            ++progress->settled;
            ++progress->failed;
        }
        if (progress->settled == progress->expected)
            (void)PostMessageA(window, WM_ALL_SETTLED, 0, 0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void BM_DownloadAsyncWholeList(benchmark::State& state) {
    const char* base = std::getenv("LAUNCHER_BENCH_BASE");
    const char* listPath = std::getenv("LAUNCHER_BENCH_LIST");
    if (!base || !listPath) {
        state.SkipWithError("set LAUNCHER_BENCH_BASE and LAUNCHER_BENCH_LIST");
        return;
    }
    std::vector<std::string> files;
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = receiver;
    windowClass.lpszClassName = "BenchReceiver";
    (void)RegisterClassExA(&windowClass);
    HWND window = CreateWindowExA(0, "BenchReceiver", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);

    const fs::path root = fs::temp_directory_path() / "launcher-download-bench";
    Downloader downloader;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        fs::create_directories(root);
        Progress current;
        current.expected = files.size();
        progress = &current;
        state.ResumeTiming();

        for (const std::string& file : files) {
            const std::string url = std::string(base) + file;
            const std::string target = (root / file).string();
            (void)downloader.downloadAsync(window, WM_DOWNLOAD_EVENT, 1, url.c_str(),
                                           target.c_str());
        }
        MSG msg;
        while (current.settled < files.size() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        }
        state.PauseTiming();
        if (current.failed) state.SkipWithError("a download failed");
        for (const std::string& file : files) bytes += fs::file_size(root / file);
        progress = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["files"] = static_cast<double>(files.size());
    (void)DestroyWindow(window);
    fs::remove_all(root);
}
BENCHMARK(BM_DownloadAsyncWholeList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
