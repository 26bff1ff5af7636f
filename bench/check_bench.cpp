// The up-to-date check of a large release: every file checked as a job on
// the download pool (what the update run does), against a one-core reference
// loop that computes the list's 32-bit sum over the same files one after
// another with the same reads. Three checks are timed:
//   - the first check of an installation: each file's SHA-256 on the pool;
//   - the second start: every file named by a trusted record entry, so
//     nothing is read;
//   - the 32-bit sum on the pool (lists of earlier tools).
// The files (LAUNCHER_BENCH_FILES of LAUNCHER_BENCH_MB MiB each, default
// 16 x 512) are made once in the temp folder and stay warm in the page
// cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/Downloader.h"
#include "transfer/Checksum.h"
#include "transfer/Sha256.h"
#include "update/CheckRecord.h"
#include "update/FileCheck.h"

namespace {

namespace fs = std::filesystem;

std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoul(value, nullptr, 10) : fallback;
}

struct BenchFile {
    std::string path;
    Sha256::Digest hash{};
    RecordedFile recorded;
};

const std::vector<BenchFile>& benchFiles() {
    static const std::vector<BenchFile> files = [] {
        const std::size_t count = envNumber("LAUNCHER_BENCH_FILES", 16);
        const std::size_t megabytes = envNumber("LAUNCHER_BENCH_MB", 512);
        const fs::path root = fs::temp_directory_path() / "launcher-check-bench";
        fs::create_directories(root);
        std::vector<BenchFile> made;
        std::vector<char> block(1 << 20);
        bool fresh = false;
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path path = root / ("f" + std::to_string(i) + ".bin");
            BenchFile file;
            file.path = path.string();
            Sha256 hash;
            const bool present = fs::exists(path) && fs::file_size(path) == megabytes << 20;
            std::unique_ptr<std::ofstream> out;
            if (!present) {
                out = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
                fresh = true;
            }
            unsigned x = static_cast<unsigned>(i) * 2654435761u + 1;
            for (std::size_t m = 0; m < megabytes; ++m) {
                for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
                if (out) out->write(block.data(), static_cast<std::streamsize>(block.size()));
                hash.add(block.data(), block.size());
            }
            file.hash = hash.finish();
            made.push_back(std::move(file));
        }
        // A record entry vouches for a file only once it is older than the
        // entry by the trust margin.
        if (fresh) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        for (BenchFile& file : made) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            (void)GetFileAttributesExA(file.path.c_str(), GetFileExInfoStandard, &data);
            file.recorded.size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
            file.recorded.modified = fileTimeValue(data.ftLastWriteTime);
            file.recorded.recorded = fileTimeNow();
            file.recorded.hash = file.hash;
        }
        return made;
    }();
    return files;
}

std::size_t checked = 0;
std::size_t upToDate = 0;
constexpr UINT WM_ALL_CHECKED = WM_USER + 100;

LRESULT receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_FILE_CHECKED) {
        if ((wParam & FILE_UP_TO_DATE) != 0) ++upToDate;
        if (++checked == benchFiles().size()) (void)PostMessageA(window, WM_ALL_CHECKED, 0, 0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

enum class Mode { HASH, RECORD, SUM };

void checkOnThePool(benchmark::State& state, Mode mode) {
    const auto& files = benchFiles();
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = receiver;
    windowClass.lpszClassName = "CheckBenchReceiver";
    (void)RegisterClassExA(&windowClass);
    HWND window = CreateWindowExA(0, "CheckBenchReceiver", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    Downloader downloader;
    const std::uint64_t readBefore = filesReadByChecks();
    for (auto _ : state) {
        checked = 0;
        upToDate = 0;
        auto outcomes = std::make_shared<std::vector<FileCheckOutcome>>(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto* check =
                new FileCheck{window, static_cast<int>(i), files[i].path, 0, {}, {}, {}, outcomes};
            if (mode != Mode::SUM) check->hash = files[i].hash;
            if (mode == Mode::RECORD) check->recorded = files[i].recorded;
            (void)downloader.submitTask(&runFileCheck, &discardFileCheck, check);
        }
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_ALL_CHECKED) break;
            (void)DispatchMessageA(&msg);
        }
        if (mode != Mode::SUM && upToDate != files.size())
            state.SkipWithError("a file was not found up to date");
    }
    state.counters["files_read"] = static_cast<double>(filesReadByChecks() - readBefore) /
                                   static_cast<double>(state.iterations());
    (void)DestroyWindow(window);
}

void BM_OneCoreReference(benchmark::State& state) {
    const auto& files = benchFiles();
    std::vector<unsigned char> block(256 * 1024);
    for (auto _ : state) {
        DWORD all = 0;
        for (const BenchFile& file : files) {
            std::FILE* in = std::fopen(file.path.c_str(), "rb");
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

void BM_FirstCheck(benchmark::State& state) { checkOnThePool(state, Mode::HASH); }
void BM_SecondStart(benchmark::State& state) { checkOnThePool(state, Mode::RECORD); }
void BM_SumCheck(benchmark::State& state) { checkOnThePool(state, Mode::SUM); }

BENCHMARK(BM_OneCoreReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SecondStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SumCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
