// Runs a fuzz target once over every file of the given files and folders, so
// that the checked-in corpus is replayed by the ordinary test run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The file's bytes in a heap block of exactly their number, so that
// AddressSanitizer sees a read of even one byte beyond them; null when the
// file cannot be read.
static std::unique_ptr<uint8_t[]> exactCopy(const std::filesystem::path& file, size_t& size)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamsize length = in ? static_cast<std::streamsize>(in.tellg()) : -1;
    if (length < 0 || !in.seekg(0))
        return nullptr;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
    if (!in.read(reinterpret_cast<char*>(bytes.get()), length))
        return nullptr;
    size = static_cast<size_t>(length);
    return bytes;
}

static bool replay(const std::filesystem::path& file)
{
    size_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = exactCopy(file, size);
    if (!bytes) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(bytes.get(), size);
    return true;
}

int main(int argc, char** argv)
{
    int count = 0;
    int unreadable = 0;
    auto run = [&](const std::filesystem::path& file) { replay(file) ? ++count : ++unreadable; };
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    run(entry.path());
        } else {
            run(path);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return count > 0 && unreadable == 0 ? 0 : 1;
}
