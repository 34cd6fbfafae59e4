// A main for the fuzz targets without libFuzzer: runs the target once over
// each file named on the command line (or every file of a named folder).
// The test build links every target with it, so the targets keep compiling
// with the library and run over the fixtures under the sanitizers; it also
// replays a finding without clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void RunFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i], ec))
                if (e.is_regular_file(ec)) {
                    RunFile(e.path());
                    ++runs;
                }
        } else {
            RunFile(argv[i]);
            ++runs;
        }
    }
    std::printf("%zu inputs run\n", runs);
    return 0;
}
