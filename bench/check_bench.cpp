// The up-to-date check of a large release: every file checked as a job on
// the download pool (what the update run does), against a one-core reference
// loop that sums the same files one after another with the same reads. The
// files (LAUNCHER_BENCH_FILES of LAUNCHER_BENCH_MB MiB each, default 16 x
// 128) are made once in the temp folder and stay warm in the page cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/Downloader.h"
#include "transfer/Checksum.h"
#include "update/FileCheck.h"

namespace {

namespace fs = std::filesystem;

std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoul(value, nullptr, 10) : fallback;
}

const std::vector<std::string>& benchFiles() {
    static const std::vector<std::string> files = [] {
        const std::size_t count = envNumber("LAUNCHER_BENCH_FILES", 16);
        const std::size_t megabytes = envNumber("LAUNCHER_BENCH_MB", 128);
        const fs::path root = fs::temp_directory_path() / "launcher-check-bench";
        fs::create_directories(root);
        std::vector<std::string> paths;
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path path = root / ("f" + std::to_string(i) + ".bin");
            paths.push_back(path.string());
            if (fs::exists(path) && fs::file_size(path) == megabytes << 20) continue;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            unsigned x = static_cast<unsigned>(i) * 2654435761u + 1;
            for (std::size_t m = 0; m < megabytes; ++m) {
                for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        return paths;
    }();
    return files;
}

std::size_t checked = 0;
constexpr UINT WM_ALL_CHECKED = WM_USER + 100;

LRESULT receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_FILE_CHECKED) {
        if (++checked == benchFiles().size()) (void)PostMessageA(window, WM_ALL_CHECKED, 0, 0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void BM_CheckOnThePool(benchmark::State& state) {
    const auto& files = benchFiles();
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = receiver;
    windowClass.lpszClassName = "CheckBenchReceiver";
    (void)RegisterClassExA(&windowClass);
    HWND window = CreateWindowExA(0, "CheckBenchReceiver", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    Downloader downloader;
    for (auto _ : state) {
        checked = 0;
        for (std::size_t i = 0; i < files.size(); ++i)
            (void)downloader.submitTask(&runFileCheck, &discardFileCheck,
                                        new FileCheck{window, static_cast<int>(i), files[i], 0});
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_ALL_CHECKED) break;
            (void)DispatchMessageA(&msg);
        }
    }
    (void)DestroyWindow(window);
}

void BM_OneCoreReference(benchmark::State& state) {
    const auto& files = benchFiles();
    std::vector<unsigned char> block(256 * 1024);
    for (auto _ : state) {
        DWORD all = 0;
        for (const std::string& file : files) {
            std::FILE* in = std::fopen(file.c_str(), "rb");
            Checksum sum;
            std::size_t count;
            while ((count = std::fread(block.data(), 1, block.size(), in)) > 0)
                sum.add(block.data(), count);
            std::fclose(in);
            all ^= sum.value();
        }
        benchmark::DoNotOptimize(all);
    }
}

BENCHMARK(BM_OneCoreReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CheckOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
